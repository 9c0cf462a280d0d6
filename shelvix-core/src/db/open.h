#pragma once
// Turning the bytes of a metadata.db into a private in-memory database, and
// reading a local library's metadata.db.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "db/db_error.h"
#include "db/sqlite.h"

namespace shelvix::db {

using shelvix::Bytes;

// Databases of this size or more are refused before anything is written.
inline constexpr std::size_t kMaxDatabaseBytes = 536870912;  // 512 MiB

// Names start with this in the temporary folder; each open removes its own file.
inline constexpr const char* kTempFilePrefix = "shelvix-meta-";

// NotFound "empty file" for no bytes, Unreadable "unusable size {n}" for
// kMaxDatabaseBytes or more; these bytes are not opened.
DbResult<Done> check_database_size(std::size_t size);

// A new, empty in-memory database; Unreadable "memory open: ..." when SQLite
// cannot make one.
DbResult<Connection> open_memory_connection();

// Copies the bytes into an in-memory SQLite database through a short-lived
// temporary file. Blocks the calling thread for the copy. First removes the
// temporary files that killed processes left in the temporary folder and, at
// the process's first open, in the core's data folder (temp_sweep.h).
DbResult<Connection> open_in_memory(std::span<const std::uint8_t> bytes);

// Reads <library folder>/metadata.db whole.
DbResult<Bytes> read_local_metadata(const std::string& library_dir);

}  // namespace shelvix::db
