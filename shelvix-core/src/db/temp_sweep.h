#pragma once
// Temporary files left behind by processes that were killed while they wrote
// them: the database copies of the open (see open.h) in the temporary folder,
// and the files that the core's state files and cover cache are written
// through before their rename. The names carry the writer's process id
// (create_exclusive_temp_file), so a later process can tell which of them no
// process will ever finish or remove.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace shelvix::db {

// The pid in the name of a temporary file of the kind being swept; nothing
// for every other name.
using TempFileOwner = std::function<std::optional<pid_t>(std::string_view name)>;

// Removes the folder's entries whose name owner_of reads a pid from that is
// not this process's and belongs to no process any more, when they are
// regular files of this user. Links, folders, other users' files and the
// files of live processes are left alone; failures are ignored.
void remove_abandoned_files(const std::filesystem::path& folder, const TempFileOwner& owner_of);

// The open's copies, "shelvix-meta-{pid}-{n}-{ns}.db", in the given folder.
void remove_abandoned_temp_files(const std::filesystem::path& folder);

// In the core's data folder: the files that the cached copy, its stamp and
// its source record ("tmp-"), the host-key record ("tmp-hostkeys-") and the
// reader's book list ("tmp-kobo-index-") are written through; in its "covers"
// folder, those of the cover cache (".{sha256}.jpg."). Each prefix is followed
// by "{pid}-{n}-{ns}".
void remove_abandoned_data_files(const std::filesystem::path& data_folder);

}  // namespace shelvix::db
