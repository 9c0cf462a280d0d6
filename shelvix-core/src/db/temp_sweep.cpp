#include "db/temp_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "db/open.h"

namespace shelvix::db {
namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The pid of a name made by the open, or nothing for any other name.
std::optional<pid_t> pid_in_name(std::string_view name) {
    const std::string_view prefix = kTempFilePrefix;
    if (!name.starts_with(prefix) || !name.ends_with(".db")) return std::nullopt;
    std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 3);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto dash = i < 2 ? rest.find('-') : rest.size();
        if (dash == std::string_view::npos) return std::nullopt;
        parts[i] = rest.substr(0, dash);
        rest.remove_prefix(std::min(rest.size(), dash + 1));
        if (!all_digits(parts[i])) return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), pid);
    if (error != std::errc() || end != parts[0].data() + parts[0].size() || pid <= 0) return std::nullopt;
    return pid;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void remove_abandoned_temp_files(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const int dir_fd = ::dirfd(listing);
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        const auto pid = pid_in_name(entry->d_name);
        if (!pid || *pid == self) continue;
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != user) continue;
        if (process_is_gone(*pid)) ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace shelvix::db
