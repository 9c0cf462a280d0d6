#pragma once
// The library load: a local library's metadata.db, or an SMB library's,
// answered from the core's cached copy unless the request is fresh.

#include <cstdint>

#include "common/async.h"
#include "common/bytes.h"
#include "db/db_error.h"
#include "db/library_spec.h"
#include "smb/fetch_stats.h"

namespace shelvix::db {

struct LoadFacts {
    bool copy_hit = false;          // the cached copy, without contacting the server
    bool copy_stale = false;        // the cached copy, because the server read failed
    std::uint64_t copy_ms = 0;      // reading the copy (0 when not used)
    std::uint64_t copy_age_secs = 0;  // kUnknownAge when unknown; 0 when not used
};

struct LoadedLibrary {
    Bytes bytes;
    LoadFacts facts;
};

struct LibraryLoad {
    DbResult<LoadedLibrary> outcome;
    smb::FetchStats figures;  // of this load's fetch; all 0 and pooled unset when none ran
};

Task<LibraryLoad> load_library(LibrarySpec library, smb::FetchSinkPtr sink, bool fresh);

}  // namespace shelvix::db
