#pragma once
// Temporary database copies left behind by processes that were killed while
// they opened a library (see open.h): the names carry the process id, so a
// later open can tell which ones no process will ever remove.

#include <filesystem>

namespace shelvix::db {

// Removes the folder's regular files named "shelvix-meta-{pid}-{n}-{ns}.db"
// that belong to this user and whose process no longer exists. Anything else,
// links and other users' files included, is left alone; failures are ignored.
void remove_abandoned_temp_files(const std::filesystem::path& folder);

}  // namespace shelvix::db
