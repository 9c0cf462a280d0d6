/*
 * Lists authors, series and tags with their book counts, and the books behind one author or
 * series. Each listing has a streaming form that runs the query and hands rows to a sink, and a
 * form that collects those rows into a vector. The statement functions only assemble text from
 * fixed pieces; ids and names are bound as parameters. Rows are mapped by helpers shared between
 * statements, so statements that share a helper must select the same columns in the same order.
 */
#include "db/browse.h"

namespace shelvix::db {
namespace {

// For statements without a placeholder.
const std::vector<std::int64_t> kNoIds;

// Stops before WHERE and GROUP BY so that a condition can be put in between. The two subqueries
// may pick different books: the path is that of the first book by title sort, the author that of
// the lowest series index. Their alias bsl2 keeps them apart from the outer bsl, whose rows are
// being counted.
constexpr const char* kSeriesColumns =
    "SELECT s.id, s.name, COUNT(*) AS book_count,\n"
    "(SELECT b.path FROM books b JOIN books_series_link bsl2 ON b.id = bsl2.book\n"
    "WHERE bsl2.series = s.id ORDER BY b.sort LIMIT 1) AS first_path,\n"
    "(SELECT a.sort FROM books b JOIN books_series_link bsl2 ON b.id = bsl2.book\n"
    "JOIN books_authors_link bal ON bal.book = b.id JOIN authors a ON bal.author = a.id\n"
    "WHERE bsl2.series = s.id ORDER BY b.series_index LIMIT 1) AS author_sort\n"
    "FROM series s JOIN books_series_link bsl ON s.id = bsl.series\n";

// Ends before FROM; each drill statement adds its own FROM and WHERE. The aliases bal and bsl
// inside the subqueries hide those of the outer query, so author and series are looked up afresh
// for each book. For a book with several authors, the one shown need not be the one whose books
// are listed.
constexpr const char* kDrillColumns =
    "SELECT b.id, b.title,\n"
    "(SELECT a.name FROM books_authors_link bal JOIN authors a ON bal.author = a.id WHERE "
    "bal.book = b.id LIMIT 1) AS author,\n"
    "(SELECT a.sort FROM books_authors_link bal JOIN authors a ON bal.author = a.id WHERE "
    "bal.book = b.id LIMIT 1) AS author_sort,\n"
    "b.path, b.timestamp, b.series_index,\n"
    "(SELECT s.name FROM books_series_link bsl JOIN series s ON s.id = bsl.series WHERE "
    "bsl.book = b.id LIMIT 1) AS series,\n"
    "(SELECT group_concat(tg.name, ', ') FROM books_tags_link btl JOIN tags tg ON tg.id = "
    "btl.tag WHERE btl.book = b.id) AS tags\n";

// In the author order the authors always run ascending, and descending turns round only the series
// of one author. The name author_sort is the column alias from kSeriesColumns.
std::string series_order(bool descending, bool by_author) {
    return by_author ? "author_sort COLLATE NOCASE ASC, s.sort COLLATE NOCASE " + sql_direction(descending)
                     : "s.sort " + sql_direction(descending);
}

}  // namespace

// The inner join leaves out authors without books. Each link row is one book of the author, so
// COUNT(*) after grouping is the number of books.
std::string authors_statement(bool descending) {
    return "SELECT a.id, a.name, a.sort, COUNT(*) AS book_count,\n"
           "(SELECT b.path FROM books b JOIN books_authors_link bal2 ON b.id = bal2.book\n"
           "WHERE bal2.author = a.id ORDER BY b.sort LIMIT 1) AS first_book_path\n"
           "FROM authors a JOIN books_authors_link bal ON a.id = bal.author\n"
           "GROUP BY a.id ORDER BY a.sort " +
           sql_direction(descending);
}

std::string series_statement(bool descending, bool by_author) {
    return std::string(kSeriesColumns) + "GROUP BY s.id ORDER BY " + series_order(descending, by_author);
}

// The tag is tested with EXISTS and not with a join, so the count still covers the whole series:
// with five books of which two carry the tag, it says 5. A join on the tag would count 2.
std::string series_with_tag_statement(bool descending, bool by_author) {
    return std::string(kSeriesColumns) +
           "WHERE EXISTS (SELECT 1 FROM books b2 JOIN books_tags_link btl2 ON btl2.book = b2.id\n"
           "JOIN books_series_link bsl2 ON bsl2.book = b2.id\n"
           "WHERE bsl2.series = s.id AND btl2.tag = ?1)\n"
           "GROUP BY s.id ORDER BY " +
           series_order(descending, by_author);
}

// Tags that no book carries do not appear, because of the inner join.
std::string tags_statement(bool descending) {
    return "SELECT t.id, t.name, COUNT(*) FROM tags t JOIN books_tags_link btl ON t.id=btl.tag "
           "GROUP BY t.id ORDER BY t.name " +
           sql_direction(descending);
}

std::string author_drill_statement() {
    return std::string(kDrillColumns) +
           "FROM books b JOIN books_authors_link bal ON b.id = bal.book\n"
           "WHERE bal.author = ?1 ORDER BY b.sort";
}

// The index order always runs ascending; descending applies only to the title order.
std::string series_drill_statement(bool descending, bool by_index) {
    const std::string order = by_index ? "b.series_index" : "b.sort " + sql_direction(descending);
    return std::string(kDrillColumns) +
           "FROM books b JOIN books_series_link bsl ON b.id = bsl.book\n"
           "WHERE bsl.series = ?1 ORDER BY " +
           order;
}

// The row mapper is given the library as well as the row, since a book path in the database is
// relative to the library's root.
DbResult<Done> list_authors(sqlite3* connection, const LibrarySpec& library, bool descending,
                            const RowSink<AuthorGroup>& each) {
    return query_each(connection, authors_statement(descending), kNoIds,
                      [&](const Row& row) { return author_group_from_row(row, library); }, each);
}

DbResult<Done> list_series(sqlite3* connection, const LibrarySpec& library, bool descending, bool by_author,
                           const RowSink<SeriesGroup>& each) {
    return query_each(connection, series_statement(descending, by_author), kNoIds,
                      [&](const Row& row) { return series_group_from_row(row, library); }, each);
}

// Gives the same columns as list_series and so shares its row mapper; the tag id is the one bound
// value.
DbResult<Done> list_series_with_tag(sqlite3* connection, const LibrarySpec& library, std::int64_t tag_id,
                                    bool descending, bool by_author, const RowSink<SeriesGroup>& each) {
    return query_each(connection, series_with_tag_statement(descending, by_author),
                      std::vector<std::int64_t>{tag_id},
                      [&](const Row& row) { return series_group_from_row(row, library); }, each);
}

// Needs no library, as its rows hold no path.
DbResult<Done> list_tags(sqlite3* connection, bool descending, const RowSink<TagCount>& each) {
    return query_each(connection, tags_statement(descending), kNoIds, tag_count_from_row, each);
}

DbResult<Done> books_by_author(sqlite3* connection, const LibrarySpec& library, std::int64_t author_id,
                               const RowSink<DrillBook>& each) {
    return run_drill_query(connection, library, author_drill_statement(), author_id, each);
}

DbResult<Done> books_in_series(sqlite3* connection, const LibrarySpec& library, std::int64_t series_id,
                               bool descending, bool by_index, const RowSink<DrillBook>& each) {
    return run_drill_query(connection, library, series_drill_statement(descending, by_index), series_id,
                           each);
}

// Overload resolution picks the streaming form by the extra sink argument. The same holds for the
// other vector forms below, so flags and order behave alike in both.
DbResult<std::vector<AuthorGroup>> list_authors(sqlite3* connection, const LibrarySpec& library,
                                                bool descending) {
    return collected<AuthorGroup>([&](const auto& each) { return list_authors(connection, library, descending, each); });
}

DbResult<std::vector<SeriesGroup>> list_series(sqlite3* connection, const LibrarySpec& library,
                                               bool descending, bool by_author) {
    return collected<SeriesGroup>(
        [&](const auto& each) { return list_series(connection, library, descending, by_author, each); });
}

DbResult<std::vector<SeriesGroup>> list_series_with_tag(sqlite3* connection,
                                                        const LibrarySpec& library,
                                                        std::int64_t tag_id, bool descending,
                                                        bool by_author) {
    return collected<SeriesGroup>([&](const auto& each) {
        return list_series_with_tag(connection, library, tag_id, descending, by_author, each);
    });
}

DbResult<std::vector<TagCount>> list_tags(sqlite3* connection, bool descending) {
    return collected<TagCount>([&](const auto& each) { return list_tags(connection, descending, each); });
}

DbResult<std::vector<DrillBook>> books_by_author(sqlite3* connection, const LibrarySpec& library,
                                                 std::int64_t author_id) {
    return collected<DrillBook>([&](const auto& each) { return books_by_author(connection, library, author_id, each); });
}

DbResult<std::vector<DrillBook>> books_in_series(sqlite3* connection, const LibrarySpec& library,
                                                 std::int64_t series_id, bool descending,
                                                 bool by_index) {
    return collected<DrillBook>([&](const auto& each) {
        return books_in_series(connection, library, series_id, descending, by_index, each);
    });
}

// Ignores case for ASCII letters only, as NOCASE does: "scifi" finds "SciFi", but "é" does not
// find "É". A failed query and an unknown name both give nothing, so the caller cannot tell them
// apart.
std::optional<std::int64_t> find_tag_id(sqlite3* connection, const std::string& name) {
    auto ids = query_rows<std::int64_t>(connection, "SELECT id FROM tags WHERE name = ?1 COLLATE NOCASE",
                                        std::vector<std::string>{name},
                                        [](const Row& row) { return row.required_int(0); });
    if (!ids || ids->empty()) return std::nullopt;
    return ids->front();
}

// The statement must take one id as ?1 and select kDrillColumns, because drill_book_from_row reads
// every result by the same positions.
DbResult<Done> run_drill_query(sqlite3* connection, const LibrarySpec& library, const std::string& sql,
                               std::int64_t id, const RowSink<DrillBook>& each) {
    return query_each(connection, sql, std::vector<std::int64_t>{id},
                      [&](const Row& row) { return drill_book_from_row(row, library); }, each);
}

}  // namespace shelvix::db
