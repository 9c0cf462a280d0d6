#pragma once
// The grouped views of the library (authors, series, tags) and the step from
// an author or a series into its books.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/rows.h"

namespace shelvix::db {

DbResult<std::vector<AuthorGroup>> list_authors(sqlite3* connection, const LibrarySpec& library,
                                                bool descending);
DbResult<std::vector<SeriesGroup>> list_series(sqlite3* connection, const LibrarySpec& library,
                                               bool descending, bool by_author);
// The series holding at least one book with the tag; counts, cover book and
// author are still taken over all books of each series.
DbResult<std::vector<SeriesGroup>> list_series_with_tag(sqlite3* connection,
                                                        const LibrarySpec& library,
                                                        std::int64_t tag_id, bool descending,
                                                        bool by_author);
DbResult<std::vector<TagCount>> list_tags(sqlite3* connection, bool descending);

// Always in ascending sort-title order.
DbResult<std::vector<DrillBook>> books_by_author(sqlite3* connection, const LibrarySpec& library,
                                                 std::int64_t author_id);
// by_index orders by series index ascending and ignores the direction.
DbResult<std::vector<DrillBook>> books_in_series(sqlite3* connection, const LibrarySpec& library,
                                                 std::int64_t series_id, bool descending,
                                                 bool by_index);
// The id of the tag with that name, letter case ignored; nothing when no tag
// has it or the lookup fails.
std::optional<std::int64_t> find_tag_id(sqlite3* connection, const std::string& name);

// The statement texts behind the queries above, built from fixed fragments.
std::string authors_statement(bool descending);
std::string series_statement(bool descending, bool by_author);
std::string series_with_tag_statement(bool descending, bool by_author);  // ?1 = tag id
std::string tags_statement(bool descending);
std::string author_drill_statement();                                    // ?1 = author id
std::string series_drill_statement(bool descending, bool by_index);      // ?1 = series id

// The same queries handing each row to a sink as it is read, so a whole list
// is never held.
DbResult<Done> list_authors(sqlite3* connection, const LibrarySpec& library, bool descending,
                            const RowSink<AuthorGroup>& each);
DbResult<Done> list_series(sqlite3* connection, const LibrarySpec& library, bool descending, bool by_author,
                           const RowSink<SeriesGroup>& each);
DbResult<Done> list_series_with_tag(sqlite3* connection, const LibrarySpec& library, std::int64_t tag_id,
                                    bool descending, bool by_author, const RowSink<SeriesGroup>& each);
DbResult<Done> list_tags(sqlite3* connection, bool descending, const RowSink<TagCount>& each);
DbResult<Done> books_by_author(sqlite3* connection, const LibrarySpec& library, std::int64_t author_id,
                               const RowSink<DrillBook>& each);
DbResult<Done> books_in_series(sqlite3* connection, const LibrarySpec& library, std::int64_t series_id,
                               bool descending, bool by_index, const RowSink<DrillBook>& each);

DbResult<Done> run_drill_query(sqlite3* connection, const LibrarySpec& library, const std::string& sql,
                               std::int64_t id, const RowSink<DrillBook>& each);

}  // namespace shelvix::db
