// A library database read in place from its bytes.

#include "db/read_only_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/open.h"
#include "test_library.h"

namespace shelvix::db {
namespace {

// Prepare, bind and step failures and a query without a row come back as the same nullopt, so a
// comparison with a title also proves that the query ran.
std::optional<std::string> title_of(sqlite3* connection, std::int64_t book_id) {
    auto statement = Statement::prepare(connection, "SELECT title FROM books WHERE id = ?1");
    if (!statement || !statement->bind(std::vector<std::int64_t>{book_id})) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    return column_text(statement->row(), 0);
}

TEST(ReadOnlyView, ReadsTheLibraryAndRefusesEveryWrite) {
    auto opened = ReadOnlyView::open(testing::changed_fixture_bytes());
    ASSERT_TRUE(opened) << opened.error().fmt();
    // Moved, the view still reads the same buffer.
    const ReadOnlyView view = std::move(*opened);
    EXPECT_EQ(title_of(view.get(), 6), "Dune");
    EXPECT_EQ(sqlite3_exec(view.get(), "CREATE TABLE x(a)", nullptr, nullptr, nullptr), SQLITE_READONLY);
    EXPECT_EQ(sqlite3_exec(view.get(), "DELETE FROM books_authors_link", nullptr, nullptr, nullptr), SQLITE_READONLY);
    // The two refused statements leave the connection usable for another query.
    EXPECT_EQ(title_of(view.get(), 6), "Dune");
}

TEST(ReadOnlyView, ADatabaseInWalModeIsReadWithoutItsLog) {
    Bytes bytes = testing::changed_fixture_bytes("PRAGMA journal_mode = WAL");
    ASSERT_GT(bytes.size(), 19u);
    // Byte 18 of an SQLite header is the write version, where 1 stands for a rollback journal and
    // 2 for WAL. The size check above keeps this index in range.
    ASSERT_EQ(bytes[18], 2) << "the fixture's copy is in WAL mode";
    // The view is given the bytes of the main file alone, so the title below has to come from
    // there.
    auto view = ReadOnlyView::open(std::move(bytes));
    ASSERT_TRUE(view) << view.error().fmt();
    EXPECT_EQ(title_of(view->get(), 1), "The Hobbit");
}

TEST(ReadOnlyView, NoBytesOrNoDatabase) {
    const auto empty = ReadOnlyView::open({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, DbError::Kind::NotFound);

    // Not a database: the view opens, and its first query fails.
    auto garbage = ReadOnlyView::open(Bytes(8192, 0x5a));
    ASSERT_TRUE(garbage) << garbage.error().fmt();
    // title_of folds the failed query into nullopt, which is why no error kind is compared here.
    EXPECT_EQ(title_of(garbage->get(), 1), std::nullopt);
}

}  // namespace
}  // namespace shelvix::db
