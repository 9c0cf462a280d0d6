#pragma once
// The library side of a copy: the book's names and the whole EPUB, read from
// the library itself (never a cached database).

#include <cstdint>
#include <string>
#include <string_view>

#include "common/async.h"
#include "common/bytes.h"
#include "common/expected.h"
#include "db/library_spec.h"
#include "kobo/sync/book_names.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

struct LibraryBook {
    BookNames names;
    Bytes epub;
};

// NoEpub when the database, the book, its author, its EPUB row or the bytes
// cannot be had (SMB reports an empty file as missing); EmptyEpub for a
// local EPUB of 0 bytes; Other for a book path that leaves the library.
Task<Expected<LibraryBook, SyncError>> read_library_book(db::LibrarySpec library, std::int64_t book_id);

// A path from the library database that may be joined to the library root:
// not absolute, no URL, no "." or ".." component (at "/" or "\", which a
// file server also takes as a separator), no NUL.
bool is_inside_library(std::string_view relative);

}  // namespace shelvix::kobo::sync
