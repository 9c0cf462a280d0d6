/*
 * Fetches the library database, looks up one book in an in-memory copy of it, and then reads that
 * book's EPUB from the local disk or the SMB share. Each stage starts only when the one before it
 * succeeded, and its failure ends the whole read. The path found in the database is checked before
 * it is joined to the library root. The query and local file reads are handed to run_blocking,
 * while SMB reads are awaited directly.
 */
#include "kobo/sync/library_book.h"

#include <utility>

#include "common/posix_file.h"
#include "db/book_location.h"
#include "db/fetch.h"
#include "db/open.h"
#include "smb/smb_client.h"
#include "smb/smb_url.h"

namespace shelvix::kobo::sync {
namespace {

const SyncError kNoEpub{SyncError::NoEpub, {}};

struct BookRows {
    BookNames names;
    std::string file;  // the EPUB, relative to the library
};

// Names are checked before the EPUB, so a book that lacks both reports NoEpub for the names;
// otherwise the EPUB lookup's own error is passed on.
Expected<BookRows, SyncError> book_rows(const Bytes& database, std::int64_t book_id) {
    auto connection = db::open_in_memory(database);
    if (!connection) return fail(kNoEpub);
    BookRecord book = read_book_record(connection->get(), book_id);
    if (!book.names) return fail(kNoEpub);
    if (!book.epub) return fail(std::move(book.epub).error());
    return BookRows{std::move(*book.names), std::move(book.epub->file)};
}

// On a thread of its own: a hanging file system must not hold a runtime worker.
Task<Expected<Bytes, SyncError>> read_local_epub(std::string location) {
    // The lambda owns the path, so it doesn't depend on this coroutine's parameter while the other
    // thread reads.
    auto read = run_blocking([location = std::move(location)]() -> Expected<Bytes, SyncError> {
        auto file = open_regular_file(location);
        if (!file) return fail(kNoEpub);
        auto bytes = read_to_end(file->fd.get(), file->size, kNoSizeLimit);
        if (!bytes) return fail(kNoEpub);
        // An empty local file gets its own error here, apart from one that can't be opened or
        // read.
        if (bytes->empty()) return fail(SyncError{SyncError::EmptyEpub, {}});
        return std::move(*bytes);
    });
    co_return co_await std::move(read);
}

Task<Expected<Bytes, SyncError>> read_smb_epub(db::SmbLibrary library, std::string location) {
    // The location is taken apart again so that host and share can be compared with the configured
    // ones; only the rest below the share is passed to the fetch.
    const auto url = smb::parse_smb_url(location);
    // Only the configured share: a location elsewhere is never fetched.
    if (!url || url->host != library.host || url->share != library.share) co_return fail(kNoEpub);
    smb::FileFetch fetched =
        co_await smb::fetch_file(smb::clone_smb_settings(library.login), library.share, url->rest, nullptr);
    if (!fetched.outcome) co_return fail(kNoEpub);
    co_return std::move(fetched.outcome).value();
}

}  // namespace

bool is_inside_library(std::string_view relative) {
    if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return false;
    if (relative.find("://") != std::string_view::npos || relative.find('\0') != std::string_view::npos) return false;
    // Checks whole components, so dots inside a name are fine: "Ann/Vol..1/" gives "Ann", "Vol..1"
    // and an empty last piece and passes, while "Ann\..\x" fails at its second piece.
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view piece = relative.substr(start, end - start);
        if (piece == "." || piece == "..") return false;
        start = end + 1;
    }
    return true;
}

Task<Expected<LibraryBook, SyncError>> read_library_book(db::LibrarySpec library, std::int64_t book_id) {
    auto fetch = db::fetch_metadata_bytes(library);
    auto database = co_await std::move(fetch);
    if (!database || database->empty()) co_return fail(kNoEpub);
    // The database bytes move into the lambda, which keeps them alive for the whole query on the
    // other thread.
    auto query = run_blocking([database = std::move(*database), book_id] { return book_rows(database, book_id); });
    auto rows = co_await std::move(query);
    if (!rows) co_return fail(std::move(rows).error());
    // Must come before book_location, since a ".." in the path could otherwise lead the read
    // outside the library.
    if (!is_inside_library(rows->file)) {
        co_return fail(SyncError::other("the library's path of this book leaves the library: " + rows->file));
    }
    const std::string location = db::book_location(library, rows->file);
    auto read = std::holds_alternative<db::SmbLibrary>(library)
                    ? read_smb_epub(std::get<db::SmbLibrary>(library), location)
                    : read_local_epub(location);
    auto epub = co_await std::move(read);
    if (!epub) co_return fail(std::move(epub).error());
    co_return LibraryBook{std::move(rows->names), std::move(*epub)};
}

}  // namespace shelvix::kobo::sync
