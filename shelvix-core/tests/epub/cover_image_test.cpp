/*
 * Packs small EPUB archives and checks which bytes cover_image returns for them. The path runs
 * from META-INF/container.xml to the package document, from there to the cover's href, and then to
 * the archive entry named by the package folder plus that href. If a link in this chain is
 * missing, the result is nullopt and not an error. Entry names are compared as written, so several
 * tests place a near miss in the archive to show it is not taken. The last test uses real books
 * from the fixture library.
 */
#include <gtest/gtest.h>

#include "epub/epub.h"
#include "test_archives.h"
#include "test_library.h"

namespace shelvix::epub {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using shelvix::testing::TempDir;

// Points at the item with the id "cover", so books with this element get their cover by the meta
// rule and not by the fallback.
const std::string cover_meta = R"(<meta name="cover" content="cover"/>)";

// The folder is the package path up to its last slash, and the href is appended as it stands:
// "a/b/package.opf" and "c.jpg" give "a/b/c.jpg". A package at the root adds nothing in front.
TEST(CoverImage, TheHrefIsTakenRelativeToThePackageFolder) {
    struct Case {
        const char* what;
        std::string opf_path;
        std::string href;
        std::string expected_entry;  // empty: no cover
    };
    const Case cases[] = {
        {"package in a folder", "OEBPS/content.opf", "images/cover.jpg", "OEBPS/images/cover.jpg"},
        {"package at the root", "content.opf", "images/cover.jpg", "images/cover.jpg"},
        {"deeper package", "a/b/package.opf", "c.jpg", "a/b/c.jpg"},
        {"parent segments are not resolved", "OEBPS/content.opf", "../images/cover.jpg", ""},
        {"percent escapes are not decoded", "OEBPS/content.opf", "images/cover%20.jpg", ""},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each candidate entry holds its own name, so the bytes tell which was read.
        const fs::path epub = dir.path() / ("book" + std::to_string(n++) + ".epub");
        // Each archive holds all three candidates. For "../images/cover.jpg" a resolved path would
        // reach the existing "images/cover.jpg", so an empty result shows that the dots were left
        // alone.
        pack(epub, "deflate",
             {{"META-INF/container.xml", container_xml(c.opf_path)},
              {c.opf_path, package_document(cover_meta, R"(<item id="cover" href=")" + c.href +
                                                            R"(" media-type="image/jpeg"/>)")},
              {"OEBPS/images/cover.jpg", "OEBPS/images/cover.jpg"},
              {"images/cover.jpg", "images/cover.jpg"},
              {"a/b/c.jpg", "a/b/c.jpg"}});
        const auto cover = cover_image(epub);
        if (c.expected_entry.empty()) {
            EXPECT_EQ(cover, std::nullopt);
        } else {
            EXPECT_EQ(cover, bytes_of(c.expected_entry));
        }
    }
}

TEST(CoverImage, PathsInsideTheBookNeverReachTheFileSystem) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside.jpg";
    write_file(outside, "not from the archive");
    // The book lies in "inner", so the relative href would lead to the real file if it were
    // followed from the book's folder, and the second href is that file's full path. Both are
    // looked up only as entry names, which the archive does not have.
    for (const std::string& href : {std::string("../outside.jpg"), outside.string()}) {
        SCOPED_TRACE(href);
        const fs::path epub = dir.path() / "inner" / "book.epub";
        fs::create_directories(epub.parent_path());
        // Both rounds use the same file name, so the archive of the first one is removed before
        // packing.
        fs::remove(epub);
        pack(epub, "deflate",
             {{"META-INF/container.xml", container_xml("content.opf")},
              {"content.opf", package_document(cover_meta, R"(<item id="cover" href=")" + href +
                                                               R"("/>)")}});
        EXPECT_EQ(cover_image(epub), std::nullopt);
    }
}

TEST(CoverImage, ALeadingSlashInThePackagePathIsPartOfTheEntryName) {
    TempDir dir;
    const std::string opf = package_document(cover_meta, R"(<item id="cover" href="c.jpg"/>)");
    const fs::path without = dir.path() / "without.epub";
    pack(without, "deflate",
         {{"META-INF/container.xml", container_xml("/content.opf")}, {"content.opf", opf},
          {"c.jpg", "c"}});
    // The path is returned with its slash. The archive only has "content.opf", a different name,
    // so the package is not found and neither is the cover.
    EXPECT_EQ(opf_path(without), "/content.opf");
    EXPECT_EQ(cover_image(without), std::nullopt);

    // The folder of "/content.opf" is empty, so the href stands alone.
    const fs::path with = dir.path() / "with.epub";
    pack(with, "deflate",
         {{"META-INF/container.xml", container_xml("/content.opf")}, {"/content.opf", opf},
          {"c.jpg", "c"}});
    EXPECT_EQ(cover_image(with), bytes_of("c"));
}

TEST(CoverImage, TheFallbackMayReturnAPageThatIsNoImage) {
    TempDir dir;
    const fs::path epub = dir.path() / "book.epub";
    const std::string page = "<html><body><img src=\"front.jpg\"/></body></html>";
    // Without a meta element or property the fallback decides. "cover.xhtml" contains the word and
    // "front.jpg" does not, so the page is chosen, and its bytes are returned without a check of
    // their type.
    pack(epub, "deflate",
         {{"META-INF/container.xml", container_xml("OEBPS/content.opf")},
          {"OEBPS/content.opf",
           package_document("", R"(<item id="titlepage" href="cover.xhtml"/><item id="img" href="front.jpg"/>)")},
          {"OEBPS/cover.xhtml", page},
          {"OEBPS/front.jpg", "\xFF\xD8\xFF"}});
    EXPECT_EQ(cover_image(epub), bytes_of(page));
}

TEST(CoverImage, AMissingContainerPackageOrCoverEntryGivesNothing) {
    TempDir dir;
    const std::string opf = package_document(cover_meta, R"(<item id="cover" href="c.jpg"/>)");
    // Each book breaks one link: no container, a container naming a package that is not there, a
    // full-path in single quotes, no entry for the cover, and a container name with a capital C.
    // Where the package or the image does exist, it is not searched for by other means.
    const std::vector<std::vector<Entry>> books = {
        {{"content.opf", opf}, {"c.jpg", "c"}},
        {{"META-INF/container.xml", container_xml("OEBPS/content.opf")}, {"content.opf", opf},
         {"c.jpg", "c"}},
        {{"META-INF/container.xml", "<rootfile full-path='content.opf'/>"}, {"content.opf", opf},
         {"c.jpg", "c"}},
        {{"META-INF/container.xml", container_xml("content.opf")}, {"content.opf", opf}},
        {{"META-INF/Container.xml", container_xml("content.opf")}, {"content.opf", opf},
         {"c.jpg", "c"}},
    };
    for (std::size_t i = 0; i < books.size(); ++i) {
        SCOPED_TRACE(i);
        // The index gives each book its own file, so no archive is written over another.
        const fs::path epub = dir.path() / ("book" + std::to_string(i) + ".epub");
        pack(epub, "deflate", books[i]);
        EXPECT_EQ(cover_image(epub), std::nullopt);
    }
}

TEST(CoverImage, TheFixtureBooksGiveTheirCoverOrNone) {
    TempDir dir;
    const fs::path hobbit_folder = shelvix::testing::fixture_library() / "J. R. R. Tolkien" /
                                   "The Hobbit (1)";
    const fs::path hobbit = dir.path() / "hobbit.epub";
    // The tests read a copy in the temporary folder, not the fixture itself.
    fs::copy_file(hobbit_folder / "The Hobbit - J. R. R. Tolkien.epub", hobbit);
    EXPECT_EQ(opf_path(hobbit), "content.opf");
    // Calibre wrote the same image beside the book and into it.
    const auto cover = cover_image(hobbit);
    // Stops here if there is no cover, since the next line dereferences it.
    ASSERT_TRUE(cover);
    EXPECT_EQ(*cover, file_bytes(hobbit_folder / "cover.jpg"));

    const fs::path plain = dir.path() / "plain.epub";
    fs::copy_file(shelvix::testing::fixture_library() / "Anne Nobody" /
                      "A Book Without A Cover (12)" / "A Book Without A Cover - Anne Nobody.epub",
                  plain);
    // The package is found, so the missing cover below is due to its content and not to a broken
    // chain.
    EXPECT_EQ(opf_path(plain), "content.opf");
    EXPECT_EQ(cover_image(plain), std::nullopt);
}

}  // namespace
}  // namespace shelvix::epub
