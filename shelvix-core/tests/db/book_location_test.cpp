/*
 * Pins how a book's path from the Calibre database becomes a full location, for local folders and
 * SMB shares alike. One table runs book_location over both kinds of library; the second test looks
 * at the fields SmbLibrary::make derives from a remote folder.
 */
#include "db/book_location.h"

#include <gtest/gtest.h>

namespace shelvix::db {
namespace {

TEST(BookLocation, JoinsTheLibraryAndTheCalibrePath) {
    const LibrarySpec nas = SmbLibrary::make("nas", "media", "calibre", "u", "p", "d");
    const LibrarySpec nas_root = SmbLibrary::make("nas", "media", "", "u", "p", "d");
    // Must give the same locations as nas: the slashes around the folder are dropped.
    const LibrarySpec nas_slashed = SmbLibrary::make("nas", "media", "/calibre/", "", "", "");
    struct Case {
        LibrarySpec library;
        std::string calibre_path;
        std::string location;
    };
    const std::string book = "Ann Author/A Title (3)";
    // Trailing forward slashes are cut from a local folder before one is added back, but a
    // backslash is kept, hence "\\/" in the Windows row. An empty book path stays empty instead of
    // naming the library folder.
    const Case cases[] = {
        {LocalLibrary{"C:/Books/"}, book, "C:/Books/Ann Author/A Title (3)"},
        {LocalLibrary{"C:/Books///"}, book, "C:/Books/Ann Author/A Title (3)"},
        {LocalLibrary{"/home/ann/Calibre"}, book, "/home/ann/Calibre/Ann Author/A Title (3)"},
        {LocalLibrary{"/"}, book, book},  // nothing is left of the folder
        {LocalLibrary{"C:\\Books\\"}, book, "C:\\Books\\/Ann Author/A Title (3)"},
        {nas, book, "smb://nas/media/calibre/Ann Author/A Title (3)"},
        {nas_root, book, "smb://nas/media/Ann Author/A Title (3)"},
        {nas_slashed, book, "smb://nas/media/calibre/Ann Author/A Title (3)"},
        // Already located: kept as it is, for either kind of library.
        {LocalLibrary{"/lib"}, "/srv/x", "/srv/x"},
        {nas, "/srv/x", "/srv/x"},
        {LocalLibrary{"/lib"}, "smb://h/s/x", "smb://h/s/x"},
        {nas, "http://h/x", "http://h/x"},
        {nas, "https://h/x", "https://h/x"},
        {LocalLibrary{"/lib"}, "SMB://x", "/lib/SMB://x"},  // the prefixes are case-sensitive
        {LocalLibrary{"/lib"}, "", ""},
        {nas, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(book_location(c.library, c.calibre_path), c.location) << c.calibre_path;
    }
}

TEST(BookLocation, SmbLibraryTrimsTheRemoteFolderForTheDatabasePath) {
    // Only the outer slashes go; the one between books and calibre stays.
    const SmbLibrary nested = SmbLibrary::make("nas", "media", "//books/calibre//", "ann", "pw", "WG");
    EXPECT_EQ(nested.remote_dir, "books/calibre");
    EXPECT_EQ(nested.metadata_path, "books/calibre/metadata.db");
    EXPECT_EQ(nested.login.host, "nas");
    EXPECT_EQ(nested.login.user, "ann");
    EXPECT_EQ(nested.login.password, "pw");
    EXPECT_EQ(nested.login.domain, "WG");
    // With no folder left there is no separator either: a leading slash would make "/metadata.db".
    EXPECT_EQ(SmbLibrary::make("nas", "media", "", "", "", "").metadata_path, "metadata.db");
    EXPECT_EQ(SmbLibrary::make("nas", "media", "///", "", "", "").metadata_path, "metadata.db");
}

}  // namespace
}  // namespace shelvix::db
