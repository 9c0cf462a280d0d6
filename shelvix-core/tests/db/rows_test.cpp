/*
 * Checks the way from a database row to a result struct and on to JSON text. The JSON tests fill
 * structs by hand and compare the complete text, so key order, null and number format all count.
 * The database tests change a copy of the fixture library with SQL, then look at what the list and
 * series queries make of the odd values. The last test goes one level lower and calls the column
 * readers directly on a small table of its own.
 */
#include "db/rows.h"

#include <gtest/gtest.h>

#include "db/books.h"
#include "db/browse.h"
#include "test_library.h"

namespace shelvix::db {
namespace {

using testing::local_library;
using testing::open_fixture;

// The stored double is narrowed to 32 bits and widened again for the JSON. That is exact for 1.5,
// but 1.1 comes back as the nearest float, 1.100000023841858. 1e300 overflows to infinity, which
// JSON cannot write, so it becomes null just as a stored infinity does. A missing index counts as
// 0.0.
TEST(Rows, SeriesIndexTravelsAsA32BitFloat) {
    struct Case {
        std::optional<double> stored;
        std::string json;
    };
    const Case cases[] = {
        {2.0, "2.0"},
        {1.5, "1.5"},
        {1.1, "1.100000023841858"},
        {std::nullopt, "0.0"},
        {-3.0, "-3.0"},
        {1e300, "null"},  // beyond 32 bits
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        ListedBook book;
        book.series_index = series_index_from(c.stored);
        EXPECT_EQ(to_json_text(Json(book)["series_index"]), c.json);
    }
}

TEST(Rows, TagListsSplitAtCommaSpace) {
    using Tags = std::vector<std::string>;
    // A missing list and an empty one both give no tags, not one empty tag.
    EXPECT_EQ(split_tags(std::nullopt), Tags{});
    EXPECT_EQ(split_tags(""), Tags{});
    EXPECT_EQ(split_tags("Fantasy, Classic"), (Tags{"Fantasy", "Classic"}));
    // Only the pair of comma and space separates. The comma in "Sci,Fi" has no space after it and
    // stays; the two separators that follow enclose an empty tag, which is kept.
    EXPECT_EQ(split_tags("Sci,Fi, , x"), (Tags{"Sci,Fi", "", "x"}));
    EXPECT_EQ(split_tags("a, "), (Tags{"a", ""}));
}

// Underscore sorts before the lowercase letters, and a key sorts before a longer one that starts
// with it, as "series" before "series_index". The structs also differ in how they write an unset
// field: cover_hash is null for ListedBook but an empty string for DrillBook and FoundBook, and
// tags is null for BookDetails but an empty array elsewhere.
TEST(Rows, JsonObjectsListTheirKeysInByteOrder) {
    AuthorGroup author{7, "Ann", "Author, Ann", 3, std::nullopt};
    SeriesGroup series{2, "Dune", 3, "/lib/x", std::nullopt};
    TagCount tag{1, "Fantasy", 6};
    DrillBook drill;
    drill.id = -4;
    drill.title = "T";
    drill.author = "Unknown";
    drill.tags = {"a"};
    ListedBook listed;
    listed.id = 1;
    FoundBook found;
    BookDetails details;
    details.id = 9;

    EXPECT_EQ(to_json_text(Json(author)),
              R"({"book_count":3,"first_book_path":null,"id":7,"name":"Ann","sort":"Author, Ann"})");
    EXPECT_EQ(to_json_text(Json(series)),
              R"({"author":null,"book_count":3,"first_book_path":"/lib/x","id":2,"name":"Dune"})");
    EXPECT_EQ(to_json_text(Json(tag)), R"({"book_count":6,"id":1,"name":"Fantasy"})");
    EXPECT_EQ(to_json_text(Json(drill)),
              R"({"author":"Unknown","author_sort":"","cover_hash":"","id":-4,"path":"","root_folder":"",)"
              R"("series":null,"series_index":0.0,"tags":["a"],"timestamp":"","title":"T"})");
    EXPECT_EQ(to_json_text(Json(listed)),
              R"({"author":"","cover_hash":null,"has_cover":false,"id":1,"path":"","series":null,)"
              R"("series_index":0.0,"tags":[],"timestamp":"","title":""})");
    EXPECT_EQ(to_json_text(Json(found)),
              R"({"author":"","author_sort":"","cover_hash":"","id":0,"path":"","series":null,)"
              R"("series_index":0.0,"tags":[],"timestamp":"","title":""})");
    EXPECT_EQ(to_json_text(Json(details)),
              R"({"author":"","author_sort":"","comments":null,"id":9,"isbn":null,"pubdate":null,)"
              R"("publisher":null,"series":null,"series_index":0.0,"tags":null,"timestamp":"","title":""})");
}

TEST(Rows, IllFormedUtf8IsReplacedInTheJsonText) {
    TagCount tag{1, "bad \xFF byte", 1};
    // 0xFF cannot occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD, and the text around it
    // survives.
    EXPECT_EQ(to_json_text(Json(tag)), "{\"book_count\":1,\"id\":1,\"name\":\"bad \xEF\xBF\xBD byte\"}");
}

// Calibre's schema forbids a NULL title, so this copy rebuilds the books table
// without its constraints (the collations go too, which this test does not need).
const char* kNullTitleBook =
    "PRAGMA legacy_alter_table = ON; CREATE TABLE loose AS SELECT * FROM books; DROP TABLE books; ALTER TABLE loose RENAME TO books;"
    "UPDATE books SET title = NULL, author_sort = NULL WHERE id = 6;";

TEST(Rows, ARequiredColumnFailsTheWholeQueryWhileAnOptionalOneFallsBack) {
    // With legacy_alter_table on, SQLite renames the table without rewriting the views and
    // triggers that mention it, so they go on naming books and find the rebuilt table.
    auto connection = open_fixture(kNullTitleBook);
    ASSERT_TRUE(connection);

    // Series 2 holds book 6, whose title is now NULL. That one row turns the whole result into an
    // error, and no shorter list is returned.
    auto drill = books_in_series(connection.get(), local_library(), 2, false, true);
    ASSERT_FALSE(drill);
    EXPECT_EQ(drill.error().kind, DbError::Kind::Unreadable);
    EXPECT_TRUE(drill.error().fmt().starts_with("Calibre database unreadable: column 1 (title): expected TEXT, found NULL"))
        << drill.error().fmt();

    // The same row does not stop list_books, which puts "?" in place of the missing title and
    // author and still returns the full 14 books.
    auto listed = list_books(connection.get(), local_library(), "", false, false, false);
    ASSERT_TRUE(listed) << listed.error().fmt();
    EXPECT_EQ(listed->size(), 14u);
    const auto dune = std::find_if(listed->begin(), listed->end(), [](const auto& b) { return b.id == 6; });
    ASSERT_NE(dune, listed->end());
    EXPECT_EQ(dune->title, "?");
    EXPECT_EQ(dune->author, "?");
}

TEST(Rows, OptionalTextThatIsNotTextReadsAsAbsent) {
    // Calibre's loose typing lets a number or a blob stand in a text column.
    auto connection = open_fixture(
        "UPDATE books SET timestamp = 12345 WHERE id = 1;"
        "UPDATE books SET path = X'4142' WHERE id = 2;");
    ASSERT_TRUE(connection);
    // X'4142' holds the bytes of "AB", so it would pass for text if only the bytes were looked at.
    // The storage class decides, and the path stays empty without the library root in front.
    auto drill = books_in_series(connection.get(), local_library("/lib"), 1, false, true);
    ASSERT_TRUE(drill) << drill.error().fmt();
    ASSERT_EQ(drill->size(), 3u);
    EXPECT_EQ((*drill)[0].id, 2);
    EXPECT_EQ((*drill)[0].path, "");  // a blob path is no path

    auto listed = list_books(connection.get(), local_library(), "Hobbit", false, false, false);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].timestamp, "");
}

TEST(Rows, ColumnReadersTellNullAndWrongTypesApart) {
    // Columns declared without a type have no affinity, so SQLite keeps 7 as an integer. In a TEXT
    // column it would be stored as '7' and the type checks below would prove nothing.
    auto connection = testing::open_bytes(testing::database_bytes("CREATE TABLE t(a, b, c);"
                                                                  "INSERT INTO t VALUES (NULL, 7, 'x');"));
    ASSERT_TRUE(connection);
    auto statement = Statement::prepare(connection.get(), "SELECT a, b, c FROM t");
    ASSERT_TRUE(statement);
    // The row has values only after a step that found one.
    ASSERT_TRUE(*statement->step());
    const Row row = statement->row();
    EXPECT_EQ(column_text_or(row, 0, "fallback"), "fallback");  // NULL with a default
    EXPECT_EQ(column_text(row, 1), std::nullopt);                // an integer is no text
    EXPECT_EQ(column_text(row, 2), "x");
    EXPECT_EQ(column_text(row, 9), std::nullopt);  // no such column
    // The required readers fail on NULL and on a wrong type alike, where the optional ones give
    // nullopt or the default.
    EXPECT_FALSE(row.required_int(0));
    EXPECT_EQ(*row.required_int(1), 7);
    EXPECT_FALSE(row.required_text(1));
}

}  // namespace
}  // namespace shelvix::db
