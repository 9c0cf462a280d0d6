#pragma once
// Getting the bytes of a library's metadata.db from where the library lives.

#include "common/async.h"
#include "common/bytes.h"
#include "db/db_error.h"
#include "db/library_spec.h"
#include "smb/fetch_stats.h"

namespace shelvix::db {

struct MetadataFetch {
    DbResult<Bytes> outcome;
    smb::FetchStats figures;  // local: only read_ms and bytes; the sink is left untouched
};

// Local: a blocking read of <dir>/metadata.db on a thread of its own.
// SMB: the share's file, its failures located at smb://host/share/metadata_path.
Task<MetadataFetch> fetch_metadata(LibrarySpec library, smb::FetchSinkPtr sink);

// The same fetch without figures, always from the library itself (no cache, no copy).
Task<DbResult<Bytes>> fetch_metadata_bytes(LibrarySpec library);

// smb://host/share/metadata_path: where the library's database is looked for.
std::string smb_database_location(const SmbLibrary& library);

// The library error for a failed SMB fetch; a missing file, a refused login or
// an unreachable server name smb://host/share/metadata_path.
DbError located_fetch_error(const SmbLibrary& library, const smb::SmbFailure& failure);

}  // namespace shelvix::db
