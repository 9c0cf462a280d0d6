#pragma once
// A book's EPUB file as the library database records it.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

struct EpubFile {
    std::string file;                     // relative to the library: "<book path>/<name>.epub"
    std::int64_t uncompressed_size = 0;   // as recorded; 0 when unreadable
    bool operator==(const EpubFile&) const = default;
};

// The first data row of the book, in the database's order, whose format is
// "epub" in any ASCII case; NoEpub when there is none or the query fails.
Expected<EpubFile, SyncError> find_epub(sqlite3* connection, std::int64_t book_id, std::string_view book_path);

}  // namespace shelvix::kobo::sync
