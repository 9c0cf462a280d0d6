#pragma once
// Whether the server's metadata.db differs from the version the cached copy
// was read from.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/async.h"
#include "db/cached_copy.h"
#include "db/db_error.h"
#include "db/library_spec.h"
#include "smb/smb_client.h"

namespace shelvix::db {

using FolderEntry = smb::DirEntry;

struct StaleProbe {
    bool stale = false;
    std::string stamp;     // the server file's current stamp; "" for a local library
    std::string recorded;  // the stamp file's text, trimmed; "" when unreadable or local
};

// The GUI probes in the background whenever its window is activated; a server
// that stalls must not keep a probe (and its connection) for good.
inline constexpr std::chrono::milliseconds kProbeLimit{15000};

// Local libraries are read directly: never stale, nothing is touched. An SMB
// probe that has not finished within the limit is given up as Unreachable
// "timed out".
Task<DbResult<StaleProbe>> probe_stale(LibrarySpec library,
                                       std::chrono::milliseconds limit = kProbeLimit);

// The server file's stamp: the first entry named metadata.db (ASCII case ignored).
Task<DbResult<Stamp>> current_stamp(SmbLibrary library);
Task<DbResult<std::vector<FolderEntry>>> list_library_folder(SmbLibrary library);

// The stamp of the first entry named metadata.db (ASCII case ignored), if any.
std::optional<Stamp> find_metadata_stamp(const std::vector<FolderEntry>& entries);

// True when nothing usable was recorded or it names another size or time.
bool stamp_differs(const std::optional<std::string>& recorded, const Stamp& current);

}  // namespace shelvix::db
