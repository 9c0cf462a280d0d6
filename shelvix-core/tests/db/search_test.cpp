/*
 * Tests the search in two stages: first the SQL text and bound values that build_search makes from
 * the parameters, then the rows that search_books returns from the fixture library. The statement
 * tests need no database and pin the exact conditions, their order and the values that go with
 * them. The library tests compare ids in result order, so they cover sorting as well as matching.
 * The rest covers parameters read from JSON, user text that looks like SQL, and a library that
 * lacks a table.
 */
#include "db/search.h"

#include <gtest/gtest.h>

#include "test_library.h"

namespace shelvix::db {
namespace {

using testing::local_library;
using testing::open_fixture;
using Values = std::vector<std::string>;

// A book with two authors comes back as two rows with the same id, so the author is needed to tell
// them apart.
struct Hit {
    std::int64_t id;
    std::string author;
    bool operator==(const Hit&) const = default;
};
// Lets a failed comparison print its hits as "9/Neil Gaiman".
std::ostream& operator<<(std::ostream& out, const Hit& hit) { return out << hit.id << "/" << hit.author; }

std::vector<Hit> hits(const std::vector<FoundBook>& books) {
    std::vector<Hit> out;
    for (const auto& book : books) out.push_back({book.id, book.author});
    return out;
}

// Keeps order and repeats, so a comparison checks the sorting and the number of rows per book too.
std::vector<std::int64_t> ids(const std::vector<FoundBook>& books) {
    std::vector<std::int64_t> out;
    for (const auto& book : books) out.push_back(book.id);
    return out;
}

SearchParams query(std::string text) {
    SearchParams params;
    params.query = std::move(text);
    return params;
}

// Seven placeholders, so the free text has to be bound seven times. The test looks for this string
// literally in the SQL, and a change to a column or to the order has to be made in both places.
const char* kFreeText =
    "(b.title LIKE ? OR a.name LIKE ? OR a.sort LIKE ? OR s.name LIKE ? OR tg.name LIKE ? OR "
    "pub.name LIKE ? OR c.text LIKE ?)";

TEST(SearchStatement, QueryPrefixesNarrowTheFreeText) {
    struct Case {
        std::string query;
        std::string where;  // "" for no condition at all
        Values values;
    };
    const Values seven_dune(7, "%dune%");
    // A known prefix is cut off, the rest is trimmed and wrapped in percent signs: "author:
    // Viravid " gives "%Viravid%", bound twice because name and sort name are both searched. With
    // nothing left after the prefix, "tag:" and "title:" add no condition, while "author:" still
    // binds "%%". Only the first colon counts, so "series:Foundation: Prelude" keeps its second
    // one.
    const Case cases[] = {
        {"dune", std::string("WHERE ") + kFreeText, seven_dune},
        {"author:  Viravid ", "WHERE (a.name LIKE ? OR a.sort LIKE ?)", {"%Viravid%", "%Viravid%"}},
        {"author:", "WHERE (a.name LIKE ? OR a.sort LIKE ?)", {"%%", "%%"}},
        {"tag:", "", {}},
        {"title:   ", "", {}},
        {"tag: fantasy", "WHERE tg.name LIKE ?", {"%fantasy%"}},
        {"title:Dune", "WHERE b.title LIKE ?", {"%Dune%"}},
        {"comments:<b>", "WHERE c.text LIKE ?", {"%<b>%"}},
        {"publisher:Unwin", "WHERE pub.name LIKE ?", {"%Unwin%"}},
        {"series:Foundation: Prelude", "WHERE s.name LIKE ?", {"%Foundation: Prelude%"}},
        // Not a prefix: the whole query, colon and all, untrimmed.
        {"Tag:fantasy", std::string("WHERE ") + kFreeText, Values(7, "%Tag:fantasy%")},
        {" tag:fantasy", std::string("WHERE ") + kFreeText, Values(7, "% tag:fantasy%")},
        {"isbn:123", std::string("WHERE ") + kFreeText, Values(7, "%isbn:123%")},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const SearchStatement statement = build_search(query(c.query));
        EXPECT_EQ(statement.values, c.values) << c.query;
        // The clause starts on a line of its own, so the newline is part of what is searched for.
        const auto where = statement.sql.find("\nWHERE ");
        if (c.where.empty()) {
            EXPECT_EQ(where, std::string::npos) << c.query;
        } else {
            // Newlines on both sides make the clause fill its line, so an extra condition before
            // or after it fails the test.
            EXPECT_NE(statement.sql.find("\n" + c.where + "\nORDER BY "), std::string::npos)
                << c.query << "\n" << statement.sql;
        }
    }
}

// Eight conditions bind nine values, because the author is bound twice. The tag from the query and
// the tag field both apply, each with its own condition on tg.name. Years are bound without
// percent signs, since they are compared and not matched. The series field also switches the order
// to series name and index.
TEST(SearchStatement, FieldsAndYearsJoinWithAnd) {
    SearchParams params = query("tag:x");
    params.title = "T";
    params.author = "A";
    params.series = "S";
    params.tag = "G";
    params.publisher = "P";
    params.date_from = "1990";
    params.date_to = "1999";
    const SearchStatement statement = build_search(params);
    EXPECT_NE(statement.sql.find(
                  "WHERE tg.name LIKE ? AND b.title LIKE ? AND (a.name LIKE ? OR a.sort LIKE ?) AND "
                  "s.name LIKE ? AND tg.name LIKE ? AND pub.name LIKE ? AND "
                  "strftime('%Y', b.pubdate) >= ? AND strftime('%Y', b.pubdate) <= ?\n"
                  "ORDER BY s.name ASC, b.series_index ASC"),
              std::string::npos)
        << statement.sql;
    EXPECT_EQ(statement.values, (Values{"%x%", "%T%", "%A%", "%A%", "%S%", "%G%", "%P%", "1990", "1999"}));
}

TEST(SearchParamsJson, TakesOnlyStringsAndABooleanFlag) {
    // A value of the wrong type leaves its field at the default and does not stop the others from
    // being read: title is a number here, yet series after it arrives.
    const SearchParams params = search_params_from_json(Json::parse(
        R"({"query":"q","title":7,"author":null,"series":"s","tag":["t"],"publisher":"p",)"
        R"("date_from":"1990","date_to":true,"sort_descending":true,"expand_tag":true})"));
    EXPECT_EQ(params.query, "q");
    EXPECT_EQ(params.title, "");
    EXPECT_EQ(params.author, "");
    EXPECT_EQ(params.series, "s");
    EXPECT_EQ(params.tag, "");
    EXPECT_EQ(params.publisher, "p");
    EXPECT_EQ(params.date_from, "1990");
    EXPECT_EQ(params.date_to, "");
    EXPECT_TRUE(params.sort_descending);

    // The string "true" is not taken for the boolean.
    EXPECT_FALSE(search_params_from_json(Json::parse(R"({"sort_descending":"true"})")).sort_descending);
    // An array that contains the word "query" has no such key, so the defaults remain.
    const SearchParams from_array = search_params_from_json(Json::parse(R"(["query"])"));
    EXPECT_EQ(from_array.query, "");
}

TEST(Search, ResultsOnTheCalibreLibrary) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    // A failed search is reported here and then treated as an empty result, which lets the callers
    // compare plain lists.
    const auto run = [&](const SearchParams& params) {
        auto found = search_books(connection.get(), local_library(), params);
        EXPECT_TRUE(found) << found.error().fmt();
        return found ? *found : std::vector<FoundBook>{};
    };

    // No condition: every book once per author, by sort title.
    const auto everything = run(SearchParams{});
    EXPECT_EQ(everything.size(), 15u);
    EXPECT_EQ(everything.front().id, 12);
    EXPECT_EQ(run(query("author:")).size(), 15u);
    EXPECT_EQ(run(query("tag:")).size(), 15u);

    SearchParams good_omens;
    good_omens.title = "Good Omens";
    auto omens = hits(run(good_omens));
    // Both rows belong to one book and tie on its sort title, so they are put in author order
    // before the comparison.
    std::sort(omens.begin(), omens.end(), [](const Hit& a, const Hit& b) { return a.author < b.author; });
    EXPECT_EQ(omens, (std::vector<Hit>{{9, "Neil Gaiman"}, {9, "Terry Pratchett"}}));

    EXPECT_EQ(ids(run(query("dune"))), (std::vector<std::int64_t>{6, 7, 8}));
    // Book 9 appears twice because a tag match still gives one row per author. LIKE ignores ASCII
    // case, so lowercase text finds capitalised names here.
    EXPECT_EQ(ids(run(query("tag:humour"))), (std::vector<std::int64_t>{9, 9, 10}));
    EXPECT_EQ(ids(run(query("publisher:unwin"))), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(ids(run(query("comments:<b>lived"))), (std::vector<std::int64_t>{1}));  // markup is searched
    EXPECT_EQ(ids(run(query("series:Dune"))), (std::vector<std::int64_t>{6, 7, 8}));   // still by title

    SearchParams dune_series;
    dune_series.series = "Dune";
    // The series field sorts by position in the series, which puts book 8 before 7, unlike the
    // title order above.
    EXPECT_EQ(ids(run(dune_series)), (std::vector<std::int64_t>{6, 8, 7}));
    dune_series.sort_descending = true;
    EXPECT_EQ(ids(run(dune_series)), (std::vector<std::int64_t>{7, 8, 6}));

    SearchParams fifties;
    // Both years are inclusive. strftime gives four digits, so comparing them as text orders them
    // like numbers.
    fifties.date_from = "1950";
    fifties.date_to = "1959";
    EXPECT_EQ(ids(run(fifties)), (std::vector<std::int64_t>{2, 4, 3}));

    const auto tolkien = run(query("tolkien"));
    ASSERT_FALSE(tolkien.empty());
    EXPECT_EQ(to_json_text(Json(tolkien.front())),
              R"({"author":"J. R. R. Tolkien","author_sort":"Tolkien, J. R. R.","cover_hash":"","id":2,)"
              R"~("path":"/lib/J. R. R. Tolkien/The Fellowship of the Ring (2)","series":"The Lord of the Rings",)~"
              R"("series_index":1.0,"tags":["Fantasy"],"timestamp":"2026-12-21 20:13:34.926384+00:00",)"
              R"("title":"The Fellowship of the Ring"})");
}

TEST(Search, UserTextIsOnlyEverABoundValue) {
    auto connection = open_fixture();
    ASSERT_TRUE(connection);
    const std::string hostile[] = {
        "' OR 1=1 --", "\") OR 1=1 --", "x'; DROP TABLE books; --", "tag:' OR ''='", "SELECT * FROM books",
    };
    // Each text goes into the query, the title and the lower year at once. The conditions are
    // joined with AND, so a row would only appear if the text had changed the statement itself.
    for (const auto& text : hostile) {
        SearchParams params = query(text);
        params.title = text;
        params.date_from = text;
        auto found = search_books(connection.get(), local_library(), params);
        ASSERT_TRUE(found) << text << ": " << found.error().fmt();
        EXPECT_TRUE(found->empty()) << text;
    }
    SearchParams wildcard;
    // Wrapped like other text, this becomes "%%%", which matches each title.
    wildcard.title = "%";
    auto all = search_books(connection.get(), local_library(), wildcard);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 15u);  // "%" typed by the user is a wildcard
    auto count = search_books(connection.get(), local_library(), SearchParams{});
    ASSERT_TRUE(count);
    EXPECT_EQ(count->size(), 15u);  // the books table is still there
}

// The statement names the publishers table, so SQLite rejects it as a whole and no partial result
// from the other columns is returned. Its own message follows the fixed prefix.
TEST(Search, AMissingTableFailsTheSearch) {
    auto connection = open_fixture("DROP TABLE publishers;");
    ASSERT_TRUE(connection);
    auto found = search_books(connection.get(), local_library(), query("dune"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().fmt(), "Calibre database unreadable: no such table: publishers");
}

}  // namespace
}  // namespace shelvix::db
