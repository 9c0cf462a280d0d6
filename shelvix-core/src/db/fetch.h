#pragma once
// Getting the bytes of a library's metadata.db from where the library lives.

#include <optional>

#include "common/async.h"
#include "common/bytes.h"
#include "db/cached_copy.h"
#include "db/db_error.h"
#include "db/library_spec.h"
#include "smb/fetch_stats.h"

namespace shelvix::db {

struct MetadataFetch {
    DbResult<Bytes> outcome;
    smb::FetchStats figures;  // local: only read_ms and bytes; the sink is left untouched
    // SMB, with the bytes: the server file they were read from, as the read's
    // open found it, not as it may be by now.
    std::optional<Stamp> stamp = std::nullopt;
};

// Local: a blocking read of <dir>/metadata.db on a thread of its own.
// SMB: the share's file, its failures located at smb://host/share/metadata_path;
// one the local read would refuse for its size is refused before a byte of it
// is read, with the same "unusable size {}".
Task<MetadataFetch> fetch_metadata(LibrarySpec library, smb::FetchSinkPtr sink);

// The same fetch without figures, always from the library itself (no cache, no copy).
Task<DbResult<Bytes>> fetch_metadata_bytes(LibrarySpec library);

// smb://host/share/metadata_path: where the library's database is looked for.
std::string smb_database_location(const SmbLibrary& library);

// The library error for a failed SMB fetch; a missing file, a refused login or
// an unreachable server name smb://host/share/metadata_path.
DbError located_fetch_error(const SmbLibrary& library, const smb::SmbFailure& failure);

}  // namespace shelvix::db
