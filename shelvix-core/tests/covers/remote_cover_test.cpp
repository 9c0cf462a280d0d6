/*
 * Checks two mappings on location strings, with no share contacted. remote_cover_path turns a
 * book's location into that of its cover.jpg, and share_cover_path gives the path inside the
 * library's share, or nothing when the location names another server or share.
 */
#include "covers/remote_cover.h"

#include <gtest/gtest.h>

namespace shelvix::covers {
namespace {

TEST(RemoteCoverPath, BookFilesGiveTheirFoldersCoverJpg) {
    struct Case {
        const char* location;
        const char* cover;
    };
    // The last component is dropped when it ends in .epub, .kepub or .pdf in any case; otherwise
    // /cover.jpg is added to the whole text. Nothing is tidied, so a trailing slash ends up
    // doubled, and Book.epub without a slash has no folder to step back to and is extended as it
    // stands.
    const Case cases[] = {
        {"smb://nas/books/Author/Book (1)", "smb://nas/books/Author/Book (1)/cover.jpg"},
        {"smb://nas/books/Author/Book (1)/Book.epub", "smb://nas/books/Author/Book (1)/cover.jpg"},
        {"smb://nas/books/Author/Book (1)/Book.EPUB", "smb://nas/books/Author/Book (1)/cover.jpg"},
        {"smb://nas/books/Author/Book (1)/Book.kepub.epub", "smb://nas/books/Author/Book (1)/cover.jpg"},
        {"smb://nas/books/Author/Book (1)/Book.Pdf", "smb://nas/books/Author/Book (1)/cover.jpg"},
        {"smb://nas/books/Author/Book (1)/Book.KEPUB", "smb://nas/books/Author/Book (1)/cover.jpg"},
        {"smb://nas/books/Author/Book (1)/Book.mobi", "smb://nas/books/Author/Book (1)/Book.mobi/cover.jpg"},
        {"smb://nas/books/Author/Book (1)/", "smb://nas/books/Author/Book (1)//cover.jpg"},
        {"Book.epub", "Book.epub/cover.jpg"},
        {"", "/cover.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_cover_path(c.location), c.cover) << c.location;
}

class ShareCoverPath : public ::testing::Test {
protected:
    const db::SmbLibrary library = db::SmbLibrary::make("nas", "books", "/Calibre/", "reader", "secret", "");
};

TEST_F(ShareCoverPath, GivesThePathInsideTheShare) {
    EXPECT_EQ(share_cover_path(library, "smb://nas/books/Calibre/Author/Book (1)"),
              "Calibre/Author/Book (1)/cover.jpg");
    EXPECT_EQ(share_cover_path(library, "smb://nas/books/Calibre/Author/Book (1)/Book.kepub.epub"),
              "Calibre/Author/Book (1)/cover.jpg");
    // This book lies in the share but outside the library's Calibre folder and is still accepted:
    // server and share are checked, the folder is not. At the top of the share the result has no
    // leading slash.
    EXPECT_EQ(share_cover_path(library, "smb://nas/books/Book.pdf"), "cover.jpg");
}

TEST_F(ShareCoverPath, RefusesAnyOtherServerOrShare) {
    for (const char* location :
         {"smb://NAS/books/Calibre/Author/Book (1)", "smb://nas/Books/Calibre/Author/Book (1)",
          "smb://nas:445/books/Calibre/Author/Book (1)", "smb://other/books/Calibre/A/B",
          "smb://nas/books2/Calibre/A/B", "SMB://nas/books/Calibre/A/B", "smb://nas",
          "/Calibre/Author/Book (1)", "smb:/nas/books/A/B"}) {
        EXPECT_FALSE(share_cover_path(library, location)) << location;
    }
}

}  // namespace
}  // namespace shelvix::covers
