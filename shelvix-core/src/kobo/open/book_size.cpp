#include "kobo/open/book_size.h"

#include "db/fetch.h"
#include "db/open.h"
#include "db/sqlite.h"

namespace shelvix::kobo::open {
namespace {

// Calibre's folder of the book, or nothing.
std::optional<std::string> book_folder(sqlite3* connection, std::int64_t book_id) {
    auto statement = db::Statement::prepare(connection, "SELECT path FROM books WHERE id = ?1");
    if (!statement || !statement->bind(std::vector<std::int64_t>{book_id})) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    return db::column_text(statement->row(), 0);
}

std::int64_t epub_size(sqlite3* connection, std::int64_t book_id) {
    auto statement = db::Statement::prepare(
        connection, "SELECT uncompressed_size FROM data WHERE book = ?1 AND format = 'EPUB' LIMIT 1");
    if (!statement || !statement->bind(std::vector<std::int64_t>{book_id})) return -1;
    auto row = statement->step();
    if (!row || !*row) return -1;
    if (sqlite3_column_type(statement->row().statement(), 0) != SQLITE_INTEGER) return 0;
    return sqlite3_column_int64(statement->row().statement(), 0);
}

}  // namespace

Task<std::int64_t> library_epub_size(db::LibrarySpec library, std::int64_t book_id) {
    auto fetch = db::fetch_metadata_bytes(std::move(library));
    const auto bytes = co_await std::move(fetch);
    if (!bytes || bytes->empty()) co_return -1;
    auto connection = db::open_in_memory(*bytes);
    if (!connection) co_return -1;
    if (!book_folder(connection->get(), book_id)) co_return -1;
    co_return epub_size(connection->get(), book_id);
}

}  // namespace shelvix::kobo::open
