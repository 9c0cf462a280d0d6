#pragma once
// A book's cover for a cover key (its book location), from the core's cover
// cache, else from the library: cover.jpg in the book folder, or for a local
// library also the cover inside its EPUB. A cover found is cached.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/async.h"
#include "common/bytes.h"
#include "covers/refused_covers.h"
#include "db/library_spec.h"
#include "smb/smb_client.h"

namespace shelvix::covers {

// Reads one whole file from a share, refusing one larger than max_bytes
// before reading it: smb::fetch_file, or a stand-in in tests.
using ShareFetch = std::function<Task<smb::FileFetch>(smb::SmbLogin login, std::string share, std::string path,
                                                      std::uint64_t max_bytes)>;

// Never fails: every failure is no cover. Local lookups and cache files are
// read on a blocking thread of their own, so a time limit around this call
// ends every kind of lookup, not only the wait on a share. A cover.jpg on a
// share larger than kMaxCoverFileBytes is not read, and for
// RefusedCovers::kSpan its key is answered with nothing without asking the
// server again.
Task<std::optional<Bytes>> fetch_cover(db::LibrarySpec library, std::string key);
Task<std::optional<Bytes>> fetch_cover(db::LibrarySpec library, std::string key, ShareFetch fetch,
                                       RefusedCovers& refused = refused_covers());

}  // namespace shelvix::covers
