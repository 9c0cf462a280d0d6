#pragma once

#include <string>
#include <string_view>

#include "db/library_spec.h"

namespace shelvix::db {

// Where a book's folder lies: the "path" of a book row and the key of its cover.
// A Calibre book path that is already absolute or a URL is kept as it is.
std::string book_location(const LibrarySpec& library, std::string_view calibre_path);

}  // namespace shelvix::db
