#pragma once
// Finding a book's cover in a local library.

#include <optional>
#include <string_view>

#include "common/bytes.h"

namespace shelvix::covers {

// The book folder's cover.jpg; else the cover inside the first EPUB of the
// folder, in listing order. A path naming a file looks in the folder that
// holds it, and then inside the file itself when it is an EPUB. Blocking.
std::optional<Bytes> find_local_cover(std::string_view path);

}  // namespace shelvix::covers
