#pragma once
// The flat book list with its quick filter, the book count and one book's details.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"

namespace shelvix::db {

// An empty filter lists every book. The filter is matched with LIKE against
// title and author sort, so "%" and "_" in it act as wildcards.
DbResult<std::vector<ListedBook>> list_books(sqlite3* connection, const LibrarySpec& library,
                                             const std::string& filter, bool descending,
                                             bool by_author, bool by_date);

// The same list handed to a sink row by row, so it is never held whole.
DbResult<Done> list_books(sqlite3* connection, const LibrarySpec& library, const std::string& filter,
                          bool descending, bool by_author, bool by_date, const RowSink<ListedBook>& each);

DbResult<std::int64_t> count_books(sqlite3* connection, const std::string& filter);

// Nothing when no book has that id (or the book has no author).
DbResult<std::optional<BookDetails>> book_details(sqlite3* connection, std::int64_t book_id);

// The statement texts behind the queries above. A filtered list or count
// binds "%filter%" to ?1 and ?2; the details bind the book id to ?1.
std::string books_list_statement(bool filtered, bool descending, bool by_author, bool by_date);
std::string count_statement(bool filtered);
std::string details_statement();

// Calibre's HTML comments as plain text: tags dropped, six entities decoded, trimmed.
std::string html_to_text(std::string_view html);

}  // namespace shelvix::db
