#pragma once
// A book's cover for a cover key (its book location), from the core's cover
// cache, else from the library: cover.jpg in the book folder, or for a local
// library also the cover inside its EPUB. A cover found is cached.

#include <functional>
#include <optional>
#include <string>

#include "common/async.h"
#include "common/bytes.h"
#include "db/library_spec.h"
#include "smb/smb_client.h"

namespace shelvix::covers {

// Reads one whole file from a share: smb::fetch_file, or a stand-in in tests.
using ShareFetch =
    std::function<Task<smb::FileFetch>(smb::SmbLogin login, std::string share, std::string path)>;

// Never fails: every failure is no cover. Local lookups and cache files are
// read on a blocking thread of their own, so a time limit around this call
// ends every kind of lookup, not only the wait on a share.
Task<std::optional<Bytes>> fetch_cover(db::LibrarySpec library, std::string key);
Task<std::optional<Bytes>> fetch_cover(db::LibrarySpec library, std::string key, ShareFetch fetch);

}  // namespace shelvix::covers
