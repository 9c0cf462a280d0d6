#pragma once
// The cached copy of an SMB library's metadata.db belongs to the library it
// was read from: a record beside it names that library's server, share and
// folder, and the copy is served to no other library, so switching servers
// never shows the old server's books.

#include <filesystem>
#include <optional>

#include "common/bytes.h"
#include "db/cached_copy.h"
#include "db/library_spec.h"

namespace shelvix::db {

std::filesystem::path copy_source_path();  // <data folder>/smb-metadata.source

// The copy, when the record says it was read from this library (same host,
// share and folder, byte for byte); nothing when it belongs to another
// library, has no record (a copy left by an older version) or is being
// replaced while it is read.
std::optional<CachedCopy> read_library_copy(const SmbLibrary& library);

// Replaces the copy and its record, and beside them the stamp of the server
// file the bytes were read from. Writers, also of other processes, take
// turns, and each writes the copy, its record and its stamp in one turn; a
// reader never gets one library's bytes under another's record. Failures
// leave no copy to serve rather than a wrong one. The stamp is kept only once
// these bytes are the copy and when it describes them (their size); else the
// old stamp goes too, so that the copy is taken as stale.
void keep_library_copy(const SmbLibrary& library, const Bytes& bytes,
                       const std::optional<Stamp>& stamp = std::nullopt);

}  // namespace shelvix::db
