#pragma once

#include <filesystem>

namespace shelvix {

// The core's own data folder: <XDG data home>/marlox/Shelvix/data (the
// platform's per-user roaming data folder), or "." when no home is known.
// Computed afresh and created with its parents on every call; a failure to
// create it is ignored (later reads and writes in it then fail quietly).
std::filesystem::path app_data_dir();

}  // namespace shelvix
