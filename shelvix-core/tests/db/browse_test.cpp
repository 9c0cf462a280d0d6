/*
 * Checks the browsing queries: authors, tags and series as groups with counts and cover paths, and
 * the books found on opening an author or a series. Each test opens the fixture library, some
 * after SQL that adds the odd cases: groups without books, a book without an author, a link to a
 * book that is gone. Expected values are name or id sequences, so a change in sorting fails them
 * as readily as a wrong selection.
 */
#include "db/browse.h"

#include <gtest/gtest.h>

#include "test_library.h"

namespace shelvix::db {
namespace {

using testing::local_library;
using testing::open_fixture;

// Works for any row type with a name, and keeps the order of the rows.
template <class Row>
std::vector<std::string> names(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.name);
    return out;
}

template <class Row>
std::vector<std::int64_t> ids(const std::vector<Row>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

using Names = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

TEST(Browse, AuthorsWithCountsAndTheirFirstBookInEitherDirection) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    const LibrarySpec library = local_library("/lib/");

    auto ascending = list_authors(connection.get(), library, false);
    ASSERT_TRUE(ascending) << ascending.error().fmt();
    // The order follows the sort field and not the name shown: J. R. R. Tolkien stands under T, by
    // "Tolkien, J. R. R.".
    EXPECT_EQ(names(*ascending),
              (Names{"Neil Gaiman", "Frank Herbert", "Victor Hugo", "Anne Nobody", "Flann O'Brien",
                     "Terry Pratchett", "J. R. R. Tolkien", "Zed Zebra", "\xE6\x9D\x91\xE4\xB8\x8A\xE6\x98\xA5\xE6\xA8\xB9"}));
    const AuthorGroup& tolkien = (*ascending)[6];
    EXPECT_EQ(tolkien.book_count, 4u);
    EXPECT_EQ(tolkien.sort, "Tolkien, J. R. R.");
    // The library was given as "/lib/", yet only one slash ends up before the author's folder.
    EXPECT_EQ(tolkien.first_book_path, "/lib/J. R. R. Tolkien/The Fellowship of the Ring (2)");

    auto descending = list_authors(connection.get(), library, true);
    ASSERT_TRUE(descending);
    ASSERT_EQ(descending->size(), 9u);
    EXPECT_EQ(descending->front().sort, ascending->back().sort);
    // Position 6 of nine counted from the front becomes position 2 when the list is reversed (8 -
    // 6).
    const AuthorGroup& tolkien_again = (*descending)[2];
    EXPECT_EQ(tolkien_again.name, "J. R. R. Tolkien");
    // The direction turns the authors around, but not the choice of the book that lends its cover.
    EXPECT_EQ(tolkien_again.first_book_path, tolkien.first_book_path);  // still the first by title
}

TEST(Browse, GroupsWithoutBooksAreLeftOut) {
    auto connection = open_fixture(
        "INSERT INTO authors(id, name, sort) VALUES (50, 'Idle Writer', 'Writer, Idle');"
        "INSERT INTO tags(id, name) VALUES (50, 'Unused');"
        "INSERT INTO series(id, name) VALUES (50, 'Empty Saga');");
    ASSERT_TRUE(connection);
    auto authors = list_authors(connection.get(), local_library(), false);
    auto tags = list_tags(connection.get(), false);
    auto series = list_series(connection.get(), local_library(), false, false);
    ASSERT_TRUE(authors && tags && series);
    // Still the nine authors of the unchanged fixture. The added author, tag and series have no
    // row linking them to a book, and that keeps them out.
    EXPECT_EQ(authors->size(), 9u);
    EXPECT_EQ(names(*tags), (Names{"Classic", "Fantasy", "French", "Humour", "Irish", "Japanese",
                                   "Reference", "Science Fiction", "Test"}));
    EXPECT_EQ(names(*series), (Names{"Dune", "The Lord of the Rings"}));
}

TEST(Browse, TagsCountTheirBooks) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    auto descending = list_tags(connection.get(), true);
    ASSERT_TRUE(descending);
    ASSERT_EQ(descending->size(), 9u);
    EXPECT_EQ(descending->front().name, "Test");
    EXPECT_EQ(descending->back().name, "Classic");
    EXPECT_EQ(descending->back().book_count, 2u);
    const auto fantasy = std::find_if(descending->begin(), descending->end(),
                                      [](const TagCount& t) { return t.name == "Fantasy"; });
    // Must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(fantasy, descending->end());
    EXPECT_EQ(fantasy->book_count, 5u);
}

TEST(Browse, SeriesCarryTheirCoverBookAndTheAuthorOfTheirFirstVolume) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    auto series = list_series(connection.get(), local_library("/lib"), false, false);
    ASSERT_TRUE(series) << series.error().fmt();
    ASSERT_EQ(series->size(), 2u);
    const SeriesGroup& dune = (*series)[0];
    EXPECT_EQ(dune.name, "Dune");
    EXPECT_EQ(dune.book_count, 3u);
    // The cover comes from the first volume, book 6. The author beside it is in the sort form,
    // unlike the display name in the list of authors.
    EXPECT_EQ(dune.first_book_path, "/lib/Frank Herbert/Dune (6)");
    EXPECT_EQ(dune.author, "Herbert, Frank");
    EXPECT_EQ((*series)[1].first_book_path, "/lib/J. R. R. Tolkien/The Fellowship of the Ring (2)");
}

// Herbert gets a second series; book 13 loses its author and starts a series of its own.
const char* kMoreSeries =
    "INSERT INTO series(id, name) VALUES (3, 'Arrakis');"
    "UPDATE books_series_link SET series = 3 WHERE book = 8;"
    "INSERT INTO series(id, name) VALUES (4, 'Orphans');"
    "DELETE FROM books_authors_link WHERE book = 13;"
    "INSERT INTO books_series_link(book, series) VALUES (13, 4);";

TEST(Browse, SeriesOrders) {
    // After this SQL, Arrakis holds book 8, Dune keeps 6 and 7, and Orphans consists of book 13,
    // which has no author.
    auto connection = open_fixture(kMoreSeries);
    ASSERT_TRUE(connection);
    struct Case {
        bool descending;
        bool by_author;
        Names order;
    };
    // "The Lord of the Rings" comes before "Orphans", so series too are ordered by a sort form
    // that ignores the article. In the two rows by author only Arrakis and Dune change places:
    // they share Herbert, while the other series are alone under their author.
    const Case cases[] = {
        {false, false, {"Arrakis", "Dune", "The Lord of the Rings", "Orphans"}},
        {true, false, {"Orphans", "The Lord of the Rings", "Dune", "Arrakis"}},
        // By author: the author always ascends (no author first), the series follows the flag.
        {false, true, {"Orphans", "Arrakis", "Dune", "The Lord of the Rings"}},
        {true, true, {"Orphans", "Dune", "Arrakis", "The Lord of the Rings"}},
    };
    for (const auto& c : cases) {
        auto series = list_series(connection.get(), local_library(), c.descending, c.by_author);
        ASSERT_TRUE(series) << series.error().fmt();
        EXPECT_EQ(names(*series), c.order) << c.descending << c.by_author;
    }
}

TEST(Browse, SeriesWithATagCountEveryBookOfTheSeries) {
    // Classic is given to one volume of the trilogy only.
    auto connection = open_fixture("INSERT INTO books_tags_link(book, tag) VALUES (3, 2);");
    ASSERT_TRUE(connection);
    auto classic = list_series_with_tag(connection.get(), local_library(), 2, false, false);
    ASSERT_TRUE(classic) << classic.error().fmt();
    ASSERT_EQ(classic->size(), 1u);
    EXPECT_EQ((*classic)[0].name, "The Lord of the Rings");
    // One volume carrying the tag is enough to select the series, and the count then covers all
    // three volumes, not just the tagged one.
    EXPECT_EQ((*classic)[0].book_count, 3u);

    auto science_fiction = list_series_with_tag(connection.get(), local_library(), 4, true, true);
    ASSERT_TRUE(science_fiction);
    EXPECT_EQ(names(*science_fiction), (Names{"Dune"}));

    // An unknown tag id is a successful query with no rows, not an error.
    auto nothing = list_series_with_tag(connection.get(), local_library(), 999, false, false);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST(Browse, AuthorDrillDownIsAlwaysBySortTitle) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    auto books = books_by_author(connection.get(), local_library("/lib"), 1);
    ASSERT_TRUE(books) << books.error().fmt();
    // The same order as this author's run in the book list: The Fellowship of the Ring (2) before
    // The Hobbit (1).
    EXPECT_EQ(ids(*books), (Ids{2, 1, 4, 3}));
    // These rows differ from those of the book list: cover_hash is an empty string instead of
    // null, and root_folder and author_sort are added.
    EXPECT_EQ(to_json_text(Json((*books)[1])),
              R"({"author":"J. R. R. Tolkien","author_sort":"Tolkien, J. R. R.","cover_hash":"","id":1,)"
              R"~("path":"/lib/J. R. R. Tolkien/The Hobbit (1)","root_folder":"","series":null,"series_index":1.0,)~"
              R"("tags":["Fantasy","Classic"],"timestamp":"2026-12-21 20:13:32.518913+00:00","title":"The Hobbit"})");

    auto nobody = books_by_author(connection.get(), local_library(), 999);
    ASSERT_TRUE(nobody);
    EXPECT_TRUE(nobody->empty());
}

TEST(Browse, SeriesDrillDownOrders) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    struct Case {
        bool descending;
        bool by_index;
        Ids order;
    };
    // Dune: Interlude (8) has index 1.5, which puts it between 6 and 7 by index, though its title
    // comes last. The descending flag only affects the title order.
    const Case cases[] = {
        {false, true, {6, 8, 7}},
        {true, true, {6, 8, 7}},  // the index order has no direction
        {false, false, {6, 7, 8}},
        {true, false, {8, 7, 6}},
    };
    for (const auto& c : cases) {
        auto books = books_in_series(connection.get(), local_library(), 2, c.descending, c.by_index);
        ASSERT_TRUE(books) << books.error().fmt();
        EXPECT_EQ(ids(*books), c.order);
    }
    auto interlude = books_in_series(connection.get(), local_library(), 2, false, true);
    // Position 1 in index order is book 8. Its index must keep the fraction in the JSON.
    EXPECT_EQ(to_json_text(Json((*interlude)[1])["series_index"]), "1.5");
    EXPECT_EQ((*interlude)[1].series, "Dune");
}

TEST(Browse, DrillDownOfABookWithoutAuthor) {
    auto connection = open_fixture(kMoreSeries);
    ASSERT_TRUE(connection);
    // Series 4 holds only book 13, whose author link is deleted. The book is still listed, with a
    // placeholder name and an empty sort form, whereas book_details finds no such book.
    auto books = books_in_series(connection.get(), local_library(), 4, false, true);
    ASSERT_TRUE(books) << books.error().fmt();
    ASSERT_EQ(books->size(), 1u);
    EXPECT_EQ((*books)[0].author, "Unknown");
    EXPECT_EQ((*books)[0].author_sort, "");
    EXPECT_EQ((*books)[0].tags, (Names{"Reference"}));
}

TEST(Browse, GroupCoverPathsAreLocationsOrNull) {
    // An empty book path is still a path (""); a group whose book row is gone has none (null).
    auto connection = open_fixture(
        "UPDATE books SET path = '' WHERE id = 14;"
        "DROP TRIGGER fkc_insert_books_authors_link;"
        "INSERT INTO authors(id, name, sort) VALUES (60, 'Ghost', 'Ghost');"
        "INSERT INTO books_authors_link(book, author) VALUES (999, 60);");
    // The trigger has to be dropped before the last insert, because it guards the link table
    // against books that do not exist, and 999 is one.
    ASSERT_TRUE(connection);
    auto authors = list_authors(connection.get(), local_library("/lib"), false);
    ASSERT_TRUE(authors) << authors.error().fmt();
    std::map<std::string, std::optional<std::string>> paths;
    for (const auto& author : *authors) paths[author.name] = author.first_book_path;
    // An empty path is not joined to the library, which would have given "/lib/".
    EXPECT_EQ(paths.at("Zed Zebra"), "");
    // The link alone is enough to list the author, even though the book it points to has no row.
    EXPECT_EQ(paths.at("Ghost"), std::nullopt);
    // The search result is dereferenced unchecked: had Ghost been absent, paths.at would already
    // have thrown and ended the test.
    EXPECT_EQ(to_json_text(Json(*std::find_if(authors->begin(), authors->end(), [](const auto& a) {
                  return a.name == "Ghost";
              }))["first_book_path"]),
              "null");
}

}  // namespace
}  // namespace shelvix::db
