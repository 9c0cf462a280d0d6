/*
 * Checks which bytes find_local_cover picks for a key that names a book's folder or a file in it.
 * A usable cover.jpg wins; failing that, a folder key tries the EPUBs inside, while a file key may
 * use only the EPUB it names. The tests put together small folders from the fixture's files and
 * tell the source by whether Dune's or The Hobbit's cover comes back. Several need FIFOs, symbolic
 * links and /dev/zero, and so a POSIX system.
 */
#include "covers/local_cover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "epub/epub.h"
#include "test_library.h"

namespace shelvix::covers {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives empty Bytes when the file cannot be opened, so a wrong fixture path ends in a failed
// comparison, not in an exception.
Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture's EPUBs hold the same image as the cover.jpg beside them.
class LocalCover : public ::testing::Test {
protected:
    // Has to stay first: the library is copied into it, and the paths and covers below are read
    // from that copy as the members are built.
    TempDir dir;
    const fs::path library = copy_fixture_library(dir);
    const fs::path dune = library / "Frank Herbert" / "Dune (6)";
    const fs::path hobbit = library / "J. R. R. Tolkien" / "The Hobbit (1)";
    const Bytes dune_cover = read_file(dune / "cover.jpg");
    const Bytes hobbit_cover = read_file(hobbit / "cover.jpg");

    // A book folder holding copies of files from the fixture, no cover.jpg.
    fs::path book_folder(const std::vector<std::pair<fs::path, std::string>>& files) {
        // The counter gives each call a folder of its own, made/1, then made/2, so one test can
        // build several side by side.
        const fs::path folder = dir.path() / "made" / std::to_string(++made_);
        fs::create_directories(folder);
        // The copy takes the name given, which lets a test choose the extension. Names within one
        // call must differ, as copy_file throws when the target exists.
        for (const auto& [source, name] : files) fs::copy_file(source, folder / name);
        return folder;
    }
    fs::path dune_epub() const { return dune / "Dune - Frank Herbert.epub"; }
    fs::path hobbit_epub() const { return hobbit / "The Hobbit - J. R. R. Tolkien.epub"; }
    fs::path not_an_epub() {
        const fs::path junk = dir.path() / "junk.bin";
        // The temporary stream is closed by the end of the statement, so the text is on disk
        // before the path is handed out.
        std::ofstream(junk) << "not a zip archive";
        return junk;
    }

private:
    int made_ = 0;
};

TEST_F(LocalCover, BookFolderGivesItsCoverJpg) {
    EXPECT_EQ(find_local_cover(dune.string()), dune_cover);
    EXPECT_EQ(find_local_cover(dune.string() + "/"), dune_cover);
}

TEST_F(LocalCover, WithoutCoverJpgTheEpubsCoverIsUsed) {
    const fs::path inside_only = library / "Zed Zebra" / "Cover Only Inside (14)";
    const auto cover = find_local_cover(inside_only.string());
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->size(), 163085u);  // cover_image.jpg inside its EPUB
    // The bytes equal what the EPUB reader itself gives, so the lookup passes them on unchanged.
    EXPECT_EQ(cover, epub::cover_image(inside_only / "Cover Only Inside - Zed Zebra.epub"));
}

TEST_F(LocalCover, BooksWithoutAnyCoverGiveNothing) {
    EXPECT_FALSE(find_local_cover((library / "Anne Nobody" / "A Book Without A Cover (12)").string()));
    EXPECT_FALSE(find_local_cover((library / "Anne Nobody" / "Plain Text Only (13)").string()));
    // This folder does not exist; the lookup gives nothing and does not throw.
    EXPECT_FALSE(find_local_cover((library / "Nobody" / "Missing (99)").string()));
}

TEST_F(LocalCover, AnEmptyCoverJpgIsPassedOver) {
    const fs::path folder = book_folder({{dune_epub(), "book.epub"}});
    // Creates the file with no content. Its mere presence must not stop the search from going on
    // to the EPUB.
    std::ofstream(folder / "cover.jpg").close();
    EXPECT_EQ(find_local_cover(folder.string()), dune_cover);
}

// A FIFO named like an EPUB would hold the lookup in libarchive's open until
// a writer came.
TEST_F(LocalCover, AnEpubThatIsNoFileIsPassedOverAtOnce) {
    const fs::path folder = book_folder({{hobbit_epub(), "z.epub"}});
    ASSERT_EQ(::mkfifo((folder / "a.epub").c_str(), 0600), 0);
    // A link to a device that never reaches an end of file: the check has to look at what the link
    // leads to, not at the link.
    fs::create_symlink("/dev/zero", folder / "b.epub");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(find_local_cover(folder.string()), hobbit_cover);
    // Gives nothing although z.epub lies beside it: a key naming one EPUB does not fall back on
    // another.
    EXPECT_FALSE(find_local_cover((folder / "a.epub").string()));
    EXPECT_FALSE(epub::read_entry(folder / "a.epub", "META-INF/container.xml"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LocalCover, ACoverJpgThatIsNoFileIsPassedOver) {
    const fs::path fifo = book_folder({{dune_epub(), "book.epub"}});
    ASSERT_EQ(::mkfifo((fifo / "cover.jpg").c_str(), 0600), 0);  // reading it would wait forever
    EXPECT_EQ(find_local_cover(fifo.string()), dune_cover);

    const fs::path folder = book_folder({{hobbit_epub(), "book.epub"}});
    // A directory can bear the name too, and is passed over like the FIFO above.
    fs::create_directory(folder / "cover.jpg");
    EXPECT_EQ(find_local_cover(folder.string()), hobbit_cover);
}

TEST_F(LocalCover, EpubsAreTriedInListingOrderAndAnyCaseOfTheExtensionCounts) {
    const fs::path folder = book_folder({{not_an_epub(), "broken.epub"},
                                         {dune_epub(), "Book.EPUB"},
                                         {hobbit_epub(), "other.Epub"},
                                         {hobbit_epub(), "hobbit.epub.txt"}});
    // The order of directory_iterator is unspecified, so the expected cover is worked out from the
    // same listing: whichever of the two readable EPUBs comes first. With broken.epub, other.Epub,
    // Book.EPUB it is The Hobbit's. broken.epub must be skipped wherever it stands, and
    // hobbit.epub.txt is no EPUB by its last extension.
    Bytes expected;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name == "Book.EPUB") expected = dune_cover;
        if (name == "other.Epub") expected = hobbit_cover;
        if (!expected.empty()) break;
    }
    EXPECT_EQ(find_local_cover(folder.string()), expected);

    EXPECT_EQ(find_local_cover(book_folder({{dune_epub(), "Book.EPUB"}}).string()), dune_cover);
    EXPECT_FALSE(find_local_cover(book_folder({{dune_epub(), "book.epub.bak"}}).string()));
}

TEST_F(LocalCover, AKeyNamingAnEpubUsesCoverJpgBesideItElseThatEpub) {
    EXPECT_EQ(find_local_cover(dune_epub().string()), dune_cover);

    const fs::path folder = book_folder({{dune_epub(), "a.epub"}, {hobbit_epub(), "b.EPUB"}});
    // The folder has no cover.jpg and a.epub lies beside it, yet the key's own EPUB decides.
    EXPECT_EQ(find_local_cover((folder / "b.EPUB").string()), hobbit_cover);
    EXPECT_EQ(find_local_cover((folder / "a.epub").string()), dune_cover);
}

TEST_F(LocalCover, AKeyNamingAnotherFileUsesOnlyCoverJpgBesideIt) {
    const fs::path folder = book_folder({{dune_epub(), "book.epub"}, {not_an_epub(), "book.pdf"}});
    // book.epub in the same folder has a cover, but a key for another kind of file does not borrow
    // it.
    EXPECT_FALSE(find_local_cover((folder / "book.pdf").string()));
    EXPECT_FALSE(find_local_cover((folder / "missing.pdf").string()));

    fs::copy_file(hobbit / "cover.jpg", folder / "cover.jpg");
    EXPECT_EQ(find_local_cover((folder / "book.pdf").string()), hobbit_cover);
    // The named file need not exist, nor have an extension: cover.jpg is taken from the folder
    // that would hold it.
    EXPECT_EQ(find_local_cover((folder / "missing").string()), hobbit_cover);
}

}  // namespace
}  // namespace shelvix::covers
