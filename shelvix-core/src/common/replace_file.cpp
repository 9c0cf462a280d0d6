#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/posix_file.h"

namespace shelvix {
namespace {

namespace fs = std::filesystem;

constexpr int kTempNameAttempts = 8;

std::string errno_text(int error) { return std::strerror(error); }

// A new owner-only file in folder that no other writer and no planted link can
// share.
FileDescriptor create_temp(const fs::path& folder, std::string (*make_name)(), fs::path& created) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        fs::path candidate = folder / make_name();
        FileDescriptor fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 S_IRUSR | S_IWUSR));
        if (fd.is_open()) {
            created = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) break;  // a leftover of an earlier process: try the next name
    }
    return FileDescriptor();
}

}  // namespace

std::optional<std::string> replace_file(const fs::path& path, std::span<const std::uint8_t> data,
                                        std::string (*make_name)(), Flush flush) {
    std::error_code ignored;
    const fs::path folder = path.parent_path();
    if (!folder.empty()) fs::create_directories(folder, ignored);

    fs::path temp;
    FileDescriptor fd = create_temp(folder.empty() ? fs::path(".") : folder, make_name, temp);
    if (!fd.is_open()) return errno_text(errno);
    const auto give_up = [&temp](int error) {
        ::unlink(temp.c_str());
        return errno_text(error);
    };
    if (!write_all(fd.get(), data)) return give_up(errno);
    if (flush == Flush::ToDisk && ::fsync(fd.get()) != 0) return give_up(errno);
    // Closed now, so that a failed close (a late write error) is seen.
    if (::close(fd.release()) != 0) return give_up(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
    return std::nullopt;
}

}  // namespace shelvix
