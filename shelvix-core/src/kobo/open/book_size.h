#pragma once
// What the library says of a book a look-up was given by id: the names a
// copy of it takes on the reader, and its EPUB's size for the copy offer of
// a book missing there. One read of the library's database gives both.

#include <cstdint>
#include <optional>

#include "common/async.h"
#include "db/library_spec.h"
#include "kobo/sync/book_names.h"

namespace shelvix::kobo::open {

struct LibraryFacts {
    std::optional<sync::BookNames> names;  // nothing when the book or its author cannot be read
    std::int64_t epub_size = -1;           // -1 when it cannot be had; 0 when the EPUB row records none
    bool operator==(const LibraryFacts&) const = default;
};

// Nothing is reported: a library, a database, a row that cannot be had
// leaves its part of the facts empty.
Task<LibraryFacts> read_library_facts(db::LibrarySpec library, std::int64_t book_id);

}  // namespace shelvix::kobo::open
