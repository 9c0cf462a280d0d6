#pragma once
// The size of a library book's EPUB as the library records it, for the
// copy offer of a book missing from the reader.

#include <cstdint>

#include "common/async.h"
#include "db/library_spec.h"

namespace shelvix::kobo::open {

// -1 when the library, its database, the book's row or its EPUB cannot be
// had; 0 when the EPUB row records no size.
Task<std::int64_t> library_epub_size(db::LibrarySpec library, std::int64_t book_id);

}  // namespace shelvix::kobo::open
