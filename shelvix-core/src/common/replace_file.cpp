/*
 * Writes the data to a temporary file beside the target, then renames it into place. replace_file
 * supplies the naming; replace_through keeps the order of steps: write, optional fsync, close,
 * rename.
 */
#include "common/replace_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/posix_file.h"
#include "common/temp_file.h"

namespace shelvix {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::strerror(error); }

// create(folder) makes the temporary file in the (existing) folder.
template <class Create>
std::optional<std::string> replace_through(const fs::path& path, std::span<const std::uint8_t> data,
                                           const Create& create, Flush flush) {
    std::error_code ignored;
    const fs::path folder = path.parent_path();
    // An error is not reported here: if the folder cannot be used, create fails next and its errno
    // is returned.
    if (!folder.empty()) fs::create_directories(folder, ignored);

    // A bare file name has no parent path; "." keeps the temporary file in the target's own
    // folder, since rename cannot cross file systems.
    auto temp = create(folder.empty() ? fs::path(".") : folder);
    if (!temp) return errno_text(temp.error());
    // errno is passed in by value before unlink runs, so unlink cannot change the error that is
    // reported.
    const auto give_up = [&temp](int error) {
        ::unlink(temp->path.c_str());
        return errno_text(error);
    };
    if (!write_all(temp->fd.get(), data)) return give_up(errno);
    if (flush == Flush::ToDisk && ::fsync(temp->fd.get()) != 0) return give_up(errno);
    // Closed now, so that a failed close (a late write error) is seen.
    if (!temp->fd.close()) return give_up(errno);
    if (::rename(temp->path.c_str(), path.c_str()) != 0) return give_up(errno);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> replace_file(const fs::path& path, std::span<const std::uint8_t> data,
                                        std::string_view temp_prefix, Flush flush) {
    return replace_through(
        path, data, [temp_prefix](const fs::path& folder) { return create_exclusive_temp_file(folder, temp_prefix); },
        flush);
}

}  // namespace shelvix
