#pragma once
// Which cover keys a local library serves. A key is a book location, and a
// book location is whatever the library's metadata.db says; a planted or
// careless database must not make the cover lookup read files elsewhere.

#include <string_view>

namespace shelvix::covers {

// True when the key names a place strictly inside the library folder: both
// absolute, compared after lexical normalisation ("//" and "." dropped), and
// the key without any ".." part. Symbolic links are not resolved: a book
// folder linked to another disk stays reachable through its place in the
// library.
bool key_in_library(std::string_view library_dir, std::string_view key);

}  // namespace shelvix::covers
