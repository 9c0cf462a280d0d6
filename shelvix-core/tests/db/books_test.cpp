/*
 * Checks the queries behind the book list, the count and the details page against a fixture
 * library of 14 books, plus the HTML stripping used for comments. Tests that need other data pass
 * SQL to open_fixture, which changes the library for that connection. Results are mostly compared
 * as id sequences, so both the selection and the order count; two records are compared as JSON
 * text to pin field names and formats.
 */
#include "db/books.h"

#include <gtest/gtest.h>

#include "test_library.h"

namespace shelvix::db {
namespace {

using testing::local_library;
using testing::open_fixture;
using Ids = std::vector<std::int64_t>;

// Keeps the row order, so comparing the result also checks the sorting.
Ids ids(const std::vector<ListedBook>& books) {
    Ids out;
    for (const auto& book : books) out.push_back(book.id);
    return out;
}

TEST(BookList, OrdersByTitleAuthorOrDate) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    struct Case {
        const char* name;
        bool descending, by_author, by_date;
        Ids order;
    };
    // Books 6, 7, 8 share one author and 2, 1, 4, 3 another. Those runs read the same in both
    // author rows while the groups around them change places; in the title rows the whole list is
    // reversed.
    const Case cases[] = {
        {"title", false, false, false, {12, 14, 6, 7, 8, 2, 9, 1, 5, 13, 4, 10, 3, 11}},
        {"title desc", true, false, false, {11, 3, 10, 4, 13, 5, 1, 9, 2, 8, 7, 6, 14, 12}},
        // Author ascending or descending; the title always ascends within one author.
        {"author", false, true, false, {6, 7, 8, 5, 12, 13, 10, 9, 2, 1, 4, 3, 14, 11}},
        {"author desc", true, true, false, {11, 14, 2, 1, 4, 3, 9, 10, 12, 13, 5, 6, 7, 8}},
        // The date order runs the other way: newest first unless descending.
        {"date", false, false, true, {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"date desc", true, false, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"date wins over author", false, true, true, {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        auto books = list_books(connection.get(), local_library(), "", c.descending, c.by_author, c.by_date);
        ASSERT_TRUE(books) << books.error().fmt();
        EXPECT_EQ(ids(*books), c.order) << c.name;
    }
}

TEST(BookList, RowsCarryTheBooksListFields) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    auto books = list_books(connection.get(), local_library("/lib"), "Interlude", false, false, false);
    ASSERT_TRUE(books);
    ASSERT_EQ(books->size(), 1u);
    // Comparing the whole text catches a field that is added, lost or renamed. The path line needs
    // the ~ delimiter because the )" after the 8 would end a plain raw string.
    EXPECT_EQ(to_json_text(Json(books->front())),
              R"({"author":"Herbert, Frank","cover_hash":null,"has_cover":true,"id":8,)"
              R"~("path":"/lib/Frank Herbert/Dune_ Interlude (8)","series":"Dune","series_index":1.5,)~"
              R"("tags":["Science Fiction"],"timestamp":"2026-12-21 20:13:49.923122+00:00","title":"Dune: Interlude"})");
    // This book has no tags either, which must give an empty list and not a list with one empty
    // name.
    auto uncovered = list_books(connection.get(), local_library(), "Without A Cover", false, false, false);
    ASSERT_TRUE(uncovered);
    ASSERT_EQ(uncovered->size(), 1u);
    EXPECT_FALSE(uncovered->front().has_cover);
    EXPECT_TRUE(uncovered->front().tags.empty());
}

TEST(BookList, FilterMatchesTitleOrAuthorSortWithLikeRules) {
    // Each update sets up one match: book 13 is to be found by its author sort, and book 12 by the
    // number in its title.
    auto connection = open_fixture("UPDATE books SET author_sort = 'Dunes, Ann' WHERE id = 13;"
                                   "UPDATE books SET title = 'Top 50 Poems' WHERE id = 12;");
    ASSERT_TRUE(connection);
    struct Case {
        std::string filter;
        Ids matches;  // in title order
    };
    // "50%" finds 'Top 50 Poems' although that title has no percent sign, because the wildcards in
    // a filter stay active. Quotes and SQL in a filter are plain text to search for, so those rows
    // match nothing.
    const Case cases[] = {
        {"dune", {6, 7, 8, 13}},  // titles and the author sort 'Dunes, Ann', any ASCII case
        {" dune", {}},            // not trimmed
        {"herbert", {6, 7, 8}},
        {"D_ne", {6, 7, 8, 13}},  // "_" is any one character
        {"50%", {12}},            // "%" is any run of characters
        {"MIS\xC3\x89RABLES", {}},  // LIKE folds ASCII letters only: É is not é
        {"MIS\xC3\xA9RABLES", {5}},
        {"'; DROP TABLE books; --", {}},
        {"\" OR 1=1 OR \"", {}},
    };
    for (const auto& c : cases) {
        auto books = list_books(connection.get(), local_library(), c.filter, false, false, false);
        ASSERT_TRUE(books) << c.filter << ": " << books.error().fmt();
        EXPECT_EQ(ids(*books), c.matches) << c.filter;
        // The count is a query of its own and has to follow the same matching rules as the list.
        auto count = count_books(connection.get(), c.filter);
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, static_cast<std::int64_t>(c.matches.size())) << c.filter;
    }
    // An empty filter matches every book. Finding all 14 also shows that the DROP TABLE text above
    // was searched for and not executed.
    auto all = count_books(connection.get(), "");
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 14);
}

TEST(BookDetails, FullRecordWithCommentsAsPlainText) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    auto hobbit = book_details(connection.get(), 1);
    ASSERT_TRUE(hobbit) << hobbit.error().fmt();
    // The result has two layers: the outer one tells whether the query worked, the inner one
    // whether the book was found.
    ASSERT_TRUE(hobbit->has_value());
    // Removing the tags puts nothing in their place, so two paragraphs run together as
    // "hobbit.Not". Here the tags are one joined string and the author is the display name,
    // whereas the list has an array and the sort form.
    EXPECT_EQ(to_json_text(Json(**hobbit)),
              R"({"author":"J. R. R. Tolkien","author_sort":"Tolkien, J. R. R.",)"
              R"("comments":"In a hole in the ground there lived a hobbit.Not a nasty, dirty, wet hole&hellip;",)"
              R"("id":1,"isbn":"9780261102217","pubdate":"1937-09-21 00:00:00+00:00","publisher":"Allen & Unwin",)"
              R"("series":null,"series_index":1.0,"tags":"Fantasy, Classic",)"
              R"("timestamp":"2026-12-21 20:13:32.518913+00:00","title":"The Hobbit"})");

    auto fellowship = book_details(connection.get(), 2);
    ASSERT_TRUE(fellowship && fellowship->has_value());
    EXPECT_EQ((*fellowship)->series, "The Lord of the Rings");
    // Absent data is null rather than an empty string, for comments, ISBN and tags alike.
    EXPECT_EQ((*fellowship)->comments, std::nullopt);
    EXPECT_EQ((*fellowship)->isbn, std::nullopt);
    EXPECT_EQ((*fellowship)->publisher, "Allen & Unwin");

    auto untagged = book_details(connection.get(), 12);
    ASSERT_TRUE(untagged && untagged->has_value());
    EXPECT_EQ((*untagged)->tags, std::nullopt);

    auto miserables = book_details(connection.get(), 5);
    ASSERT_TRUE(miserables && miserables->has_value());
    EXPECT_EQ((*miserables)->comments, "Roman de Victor Hugo.");
}

TEST(BookDetails, MissingBooksAndEmptyComments) {
    auto connection = open_fixture("INSERT INTO comments(book, text) VALUES (6, '');"
                                   "DELETE FROM books_authors_link WHERE book = 13;");
    ASSERT_TRUE(connection);
    auto empty_comment = book_details(connection.get(), 6);
    ASSERT_TRUE(empty_comment && empty_comment->has_value());
    // A comment row that exists but is empty stays "", distinct from the null of a book without
    // one.
    EXPECT_EQ((*empty_comment)->comments, "");

    // The row of book 13 still exists, but without an author link the lookup finds nothing. That
    // is the same answer as for unknown ids, and not an error.
    for (std::int64_t id : {999, -1, 13}) {  // 13 has no author left
        auto details = book_details(connection.get(), id);
        ASSERT_TRUE(details) << details.error().fmt();
        EXPECT_FALSE(details->has_value()) << id;
    }
}

TEST(HtmlToText, StripsTagsDecodesSixEntitiesAndTrims) {
    struct Case {
        std::string html;
        std::string text;
    };
    // The order of the steps shows in the rows. Tags go before entities are decoded, or the "<b>"
    // made from "&lt;b&gt;" would vanish too; "&amp;lt;" becomes "&lt;" and then "<"; trimming
    // comes last, so a decoded "&nbsp;" at the end is dropped. In the second row "< 5 and 6 >" is
    // cut out, leaving the spaces on both sides of it.
    const Case cases[] = {
        {"<p>Line one</p><p>Line two &amp; more</p>", "Line oneLine two & more"},
        {"3 < 5 and 6 > 2", "3  2"},           // textual: "<" up to the next ">" goes
        {"a < b", "a < b"},                    // no ">" after it: it stays
        {"x <> y", "x <> y"},                  // a tag needs at least one character
        {"&amp;lt;", "<"},                     // "&amp;" first
        {"&lt;b&gt; &quot;q&quot; &#39;s&#39;&nbsp;", "<b> \"q\" 's'"},
        {"&copy; &hellip;", "&copy; &hellip;"},  // other entities stay
        {"  <div>\n padded \xC2\xA0</div>\n", "padded"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(OldOrDamagedSchema, AMissingTableOrColumnFailsTheQueryNotTheProgram) {
    auto no_comments = open_fixture("DROP TABLE comments;");
    ASSERT_TRUE(no_comments);
    auto details = book_details(no_comments.get(), 1);
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().fmt(), "Calibre database unreadable: no such table: comments");
    // The list does not read the comments table, so the same connection still serves it.
    EXPECT_TRUE(list_books(no_comments.get(), local_library(), "", false, false, false));

    // An older layout without the cover flag.
    auto old = testing::open_bytes(testing::database_bytes(
        "CREATE TABLE books(id INTEGER PRIMARY KEY, title TEXT, sort TEXT, author_sort TEXT, path TEXT,"
        " series_index REAL, timestamp TEXT);"
        "CREATE TABLE books_series_link(book, series); CREATE TABLE series(id, name);"
        "CREATE TABLE books_tags_link(book, tag); CREATE TABLE tags(id, name);"
        "INSERT INTO books VALUES (1, 'T', 'T', 'A', 'A/T (1)', 1.0, '2020');"));
    ASSERT_TRUE(old);
    auto listed = list_books(old.get(), local_library(), "", false, false, false);
    // A missing column fails the whole list; has_cover gets no default value.
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().fmt(), "Calibre database unreadable: no such column: b.has_cover");
    // Counting does not need the cover column and works on the same old database.
    auto count = count_books(old.get(), "");
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
}

}  // namespace
}  // namespace shelvix::db
