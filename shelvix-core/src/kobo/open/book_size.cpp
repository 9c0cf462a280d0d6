#include "kobo/open/book_size.h"

#include "db/fetch.h"
#include "db/open.h"
#include "db/sqlite.h"
#include "kobo/sync/find_epub.h"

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

// The size from the database's rows; -1 when a row is missing.
std::int64_t epub_size(const Bytes& database, std::int64_t book_id) {
    auto connection = db::open_in_memory(database);
    if (!connection) return -1;
    const auto folder = book_folder(connection->get(), book_id);
    if (!folder) return -1;
    const auto epub = sync::find_epub(connection->get(), book_id, *folder);
    return epub ? epub->uncompressed_size : -1;
}

}  // namespace

Task<std::int64_t> library_epub_size(db::LibrarySpec library, std::int64_t book_id) {
    auto fetch = db::fetch_metadata_bytes(std::move(library));
    auto bytes = co_await std::move(fetch);
    if (!bytes || bytes->empty()) co_return -1;
    // On a thread of its own, as the copy's read of the database: the open
    // pauses between its steps and must not hold a runtime worker meanwhile.
    auto query = run_blocking([database = std::move(*bytes), book_id] { return epub_size(database, book_id); });
    co_return co_await std::move(query);
}

}  // namespace shelvix::kobo::open
