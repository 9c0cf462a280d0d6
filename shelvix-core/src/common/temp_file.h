#pragma once
// New files under names nobody else holds, in folders others may write to
// too (the system's temporary folder) or that may hold our own leftovers.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/posix_file.h"

namespace shelvix {

struct TempFile {
    FileDescriptor fd;  // write-only
    std::filesystem::path path;
};

// Creates folder/next_name(), write-only, owner-only (0600) and close-on-exec,
// and only as a new file: never an existing file nor where a planted link
// points. A name in use (a leftover, say) moves on to the next name, a few
// times; any other failure ends at once. The errno of the last try on failure.
Expected<TempFile, int> create_exclusive_file(const std::filesystem::path& folder,
                                              const std::function<std::string()>& next_name);

// create_exclusive_file with names "{prefix}{pid}-{n}-{ns}{suffix}": this
// process's id, a count within the process and the clock's nanoseconds within
// its second, so that a later process can tell whose leftover a name is.
Expected<TempFile, int> create_exclusive_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                                   std::string_view suffix = {});

// The process id in a name that create_exclusive_temp_file makes with this
// prefix and suffix; nothing for any other name, one that merely looks alike
// ("tmp-12-1-x", "tmp-012-1-5", a count of nanoseconds of a second or more)
// included.
std::optional<pid_t> temp_file_pid(std::string_view name, std::string_view prefix, std::string_view suffix = {});

}  // namespace shelvix
