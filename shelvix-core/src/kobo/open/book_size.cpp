#include "kobo/open/book_size.h"

#include "db/fetch.h"
#include "db/read_only_view.h"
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

LibraryFacts facts_from(Bytes database, std::int64_t book_id) {
    // Read in place: a copy into memory would pause between its steps,
    // seconds on a big library, and every look-up with a book id waits for it.
    auto view = db::ReadOnlyView::open(std::move(database));
    if (!view) return {};
    LibraryFacts facts;
    facts.names = sync::read_book_names(view->get(), book_id);
    // The size needs only the book's folder: a book without an author still has one.
    const auto folder = facts.names ? std::optional(facts.names->folder) : book_folder(view->get(), book_id);
    if (!folder) return facts;
    if (const auto epub = sync::find_epub(view->get(), book_id, *folder)) facts.epub_size = epub->uncompressed_size;
    return facts;
}

}  // namespace

Task<LibraryFacts> read_library_facts(db::LibrarySpec library, std::int64_t book_id) {
    auto fetch = db::fetch_metadata_bytes(std::move(library));
    auto bytes = co_await std::move(fetch);
    if (!bytes || bytes->empty()) co_return LibraryFacts{};
    // On a thread of its own, as the copy's read of the database: a runtime
    // worker is not held while the queries run.
    auto query = run_blocking([database = std::move(*bytes), book_id]() mutable {
        return facts_from(std::move(database), book_id);
    });
    co_return co_await std::move(query);
}

}  // namespace shelvix::kobo::open
