#include "kobo/open/book_size.h"

#include "db/fetch.h"
#include "db/read_only_view.h"

namespace shelvix::kobo::open {
namespace {

LibraryFacts facts_from(Bytes database, std::int64_t book_id) {
    // Read in place: a copy into memory would pause between its steps,
    // seconds on a big library, and every look-up with a book id waits for it.
    auto view = db::ReadOnlyView::open(std::move(database));
    if (!view) return {};
    // The size needs only the book's folder: a book without an author still has one.
    sync::BookRecord book = sync::read_book_record(view->get(), book_id);
    LibraryFacts facts;
    facts.names = std::move(book.names);
    if (book.epub) facts.epub_size = book.epub->uncompressed_size;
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
