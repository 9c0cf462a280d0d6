// The library side of a copy, on copies of the fixture library.

#include "kobo/sync/library_book.h"

#include <gtest/gtest.h>

#include <fstream>

#include "executor.h"
#include "kobo/sync/find_epub.h"
#include "test_library.h"

namespace shelvix::kobo::sync {
namespace {

namespace fs = std::filesystem;
using shelvix::testing::changed_fixture_bytes;
using shelvix::testing::open_fixture;

const SyncError kNoEpub{SyncError::NoEpub, {}};

TEST(FindEpub, TakesTheFirstRowWhoseFormatIsEpubInAnyCase) {
    struct Case {
        const char* sql;
        Expected<EpubFile, SyncError> found;
    };
    // A size that is no number reads as 0 and the book is still found, whereas a format stored as
    // a blob does not count as text and is passed over.
    const Case cases[] = {
        {"", EpubFile{"J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub", 22993}},
        {"UPDATE data SET format = 'ePub' WHERE book = 1;",
         EpubFile{"J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub", 22993}},
        {"UPDATE data SET format = 'KEPUB' WHERE book = 1;", fail(kNoEpub)},
        {"UPDATE data SET format = 'EPUB3' WHERE book = 1;", fail(kNoEpub)},
        {"UPDATE data SET format = X'45505542' WHERE book = 1;", fail(kNoEpub)},
        {"UPDATE data SET uncompressed_size = 'big' WHERE book = 1;",
         EpubFile{"J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub", 0}},
        // Rows of other formats are passed over; the schema holds one row per format.
        {"DELETE FROM data WHERE id = 1;"
         "INSERT INTO data (book, format, name, uncompressed_size) VALUES (1, 'PDF', 'first', 1);"
         "INSERT INTO data (book, format, name, uncompressed_size) VALUES (1, 'epub', 'second', 2);",
         EpubFile{"J. R. R. Tolkien/The Hobbit (1)/second.epub", 2}},
        {"DELETE FROM data WHERE book = 1;", fail(kNoEpub)},
        {"DROP TABLE data;", fail(kNoEpub)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto connection = open_fixture(c.sql);
        // The folder comes from the caller and the file name from the data row; the extension is
        // .epub in lower case, however the format is written.
        const auto found = find_epub(connection.get(), 1, "J. R. R. Tolkien/The Hobbit (1)");
        // This must stop the test on a mismatch, since the lines below would otherwise read a
        // value or an error that is not there.
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) EXPECT_EQ(*found, *c.found);
        else EXPECT_EQ(found.error(), c.found.error());
    }
}

TEST(InsideLibrary, RefusesAbsolutePathsUrlsAndParentSteps) {
    // A ".." is refused only as a whole step, between slashes or backslashes, so a..b and d...epub
    // pass. It is refused even where it would stay inside, as in a/.., and so is a leading "./".
    const std::pair<const char*, bool> cases[] = {
        {"Frank Herbert/Dune (6)/Dune - Frank Herbert.epub", true},
        {"a..b/..c/d...epub", true},
        {"/etc/passwd", false},
        {"\\server\\x.epub", false},
        {"../outside/x.epub", false},
        {"a/../../x.epub", false},
        {"a/..", false},
        {"a\\..\\..\\x.epub", false},
        {"./a/x.epub", false},
        {"smb://other/share/x.epub", false},
        {"https://example.org/x.epub", false},
        {"", false},
    };
    for (const auto& [path, inside] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_inside_library(path), inside);
    }
    // The length is given because a plain C string would end at the NUL, and the case would test
    // only "a".
    EXPECT_FALSE(is_inside_library(std::string_view("a\0b/x.epub", 10)));
}

// Gives each test its own copy of the fixture library, so that it can change the database and the
// books freely. The order of the members matters: library_dir_ is filled from dir_, and executor_,
// declared last, is destroyed before both.
class LibraryBookTest : public ::testing::Test {
protected:
    LibraryBookTest() : library_dir_(shelvix::testing::copy_fixture_library(dir_)) {}

    // Replaces the whole database with the fixture changed by this SQL alone. Changes from earlier
    // calls do not add up, so the cases of a loop stay independent and an empty SQL brings the
    // fixture back. The temporary stream closes at the end of the statement, so the bytes are
    // written out before the next read.
    void change_database(const std::string& sql) {
        const db::Bytes bytes = changed_fixture_bytes(sql);
        std::ofstream(library_dir_ / "metadata.db", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Names the library by its folder on every call and waits for the result, so a read sees what
    // the test last wrote there.
    Expected<LibraryBook, SyncError> read(std::int64_t book_id) {
        return executor_.run(read_library_book(db::LocalLibrary{library_dir_.string()}, book_id));
    }

    shelvix::testing::TempDir dir_;
    fs::path library_dir_;
    shelvix::testing::Executor executor_;
};

TEST_F(LibraryBookTest, ReadsTheTitleTheFirstAuthorAndTheWholeEpub) {
    const auto book = read(1);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->names, (BookNames{"J. R. R. Tolkien/The Hobbit (1)", "The Hobbit", "Tolkien, J. R. R.",
                                      "J. R. R. Tolkien"}));
    const std::string on_disk =
        shelvix::testing::read_text(library_dir_ / "J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub");
    EXPECT_EQ(std::string(book->epub.begin(), book->epub.end()), on_disk);

    // Good Omens has two authors; the first is the one linked first.
    change_database("DELETE FROM books_authors_link WHERE book = 9;"
                    "INSERT INTO books_authors_link (book, author) VALUES (9, 5);"
                    "INSERT INTO books_authors_link (book, author) VALUES (9, 4);");
    // Author 5 is linked before author 4, so going by the lowest author id would give the other
    // name.
    const auto two_authors = read(9);
    ASSERT_TRUE(two_authors);
    EXPECT_EQ(two_authors->names.author_name, "Neil Gaiman");
}

TEST_F(LibraryBookTest, WhatCannotBeHadIsNoEpub) {
    struct Case {
        const char* what;
        std::string sql;
        std::int64_t book_id;
    };
    // An absent book, rows that cannot be used and a missing file all give the same error without
    // a text; a caller cannot tell them apart.
    const Case cases[] = {
        {"no such book", "", 999},
        {"only a TXT", "", 13},
        {"no author link", "DELETE FROM books_authors_link WHERE book = 1;", 1},
        {"a title that is no text", "UPDATE books SET title = X'41' WHERE id = 1;", 1},
        {"a path that is no text", "UPDATE books SET path = X'41' WHERE id = 1;", 1},
        {"an EPUB row whose file is gone", "UPDATE data SET name = 'gone' WHERE book = 1;", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        change_database(c.sql);
        const auto book = read(c.book_id);
        ASSERT_FALSE(book);
        EXPECT_EQ(book.error(), kNoEpub);
    }
    // SQLite opens a file of zero bytes as a database without tables, so the empty case can fail
    // later than the one with junk, yet must give the same error.
    for (const char* bytes : {"", "not a database at all"}) {
        std::ofstream(library_dir_ / "metadata.db", std::ios::binary | std::ios::trunc) << bytes;
        const auto book = read(1);
        ASSERT_FALSE(book);
        EXPECT_EQ(book.error(), kNoEpub);
    }
    fs::remove(library_dir_ / "metadata.db");
    EXPECT_EQ(read(1).error(), kNoEpub);
}

TEST_F(LibraryBookTest, AnEmptyLocalEpubIsEmptyEpub) {
    // Truncating without writing leaves the file in place with zero bytes. Its row and the file
    // both exist, which is what sets EmptyEpub apart from NoEpub.
    std::ofstream(library_dir_ / "J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub",
                  std::ios::trunc);
    const auto book = read(1);
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error(), (SyncError{SyncError::EmptyEpub, {}}));
}

// A planted file where the path leads is never read: the path is refused first.
TEST_F(LibraryBookTest, PathsThatLeaveTheLibraryAreRefused) {
    // With a real file at the end of the path, a path that got through would be read and returned,
    // and would not just fail as a missing file.
    fs::create_directories(dir_.path() / "outside");
    std::ofstream(dir_.path() / "outside" / "secret.epub") << "not for the reader";
    const std::string outside = (dir_.path() / "outside").string();
    // Three ways out: a parent step in the book's folder, an absolute folder, and parent steps in
    // the file name. In the last one two steps only undo the author's and the book's folders; the
    // third leaves the library.
    const std::string cases[] = {
        "UPDATE books SET path = '../outside' WHERE id = 1;"
        "UPDATE data SET name = 'secret' WHERE book = 1;",
        "UPDATE books SET path = '" + outside + "' WHERE id = 1;"
        "UPDATE data SET name = 'secret' WHERE book = 1;",
        "UPDATE data SET name = '../../../outside/secret' WHERE book = 1;",
    };
    for (const std::string& sql : cases) {
        SCOPED_TRACE(sql);
        change_database(sql);
        const auto book = read(1);
        ASSERT_FALSE(book);
        // Other, not NoEpub: the refusal must stay distinct from a missing file, and its text goes
        // on to name the path.
        EXPECT_EQ(book.error().kind, SyncError::Other);
        EXPECT_TRUE(book.error().text.starts_with("the library's path of this book leaves the library: "))
            << book.error().text;
    }
}

}  // namespace
}  // namespace shelvix::kobo::sync
