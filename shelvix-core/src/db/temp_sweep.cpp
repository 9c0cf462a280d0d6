/*
 * Deletes leftover temporary files whose names carry the pid of a process that no longer exists.
 * One directory walk serves each kind of file: the caller passes a function that reads the pid
 * from a name, or gives nothing for a foreign name. An entry must pass the checks of name, type,
 * owner and process in turn, and a failed check leaves it in place.
 */
#include "db/temp_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/temp_file.h"
#include "db/open.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;

// The prefixes that the data folder's writers hand to replace_file.
constexpr std::string_view kDataPrefixes[] = {"tmp-", "tmp-hostkeys-", "tmp-kobo-index-"};

// A cover is written through ".{64 hex digits}.jpg.{pid}-{n}-{ns}".
constexpr std::size_t kDigestChars = 64;
constexpr std::string_view kCoverExtension = ".jpg.";

// True for an empty text as well; the caller makes sure that 64 characters are there.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<pid_t> data_file_owner(std::string_view name) {
    for (const std::string_view prefix : kDataPrefixes) {
        if (auto pid = temp_file_pid(name, prefix)) return pid;
    }
    return std::nullopt;
}

std::optional<pid_t> cover_file_owner(std::string_view name) {
    // That is 1 + 64 + 5 = 70 characters. Requiring a longer name first keeps the substr calls
    // below in range.
    const std::size_t prefix_size = 1 + kDigestChars + kCoverExtension.size();
    if (name.size() <= prefix_size || name.front() != '.' || !is_lower_hex(name.substr(1, kDigestChars)) ||
        name.substr(1 + kDigestChars, kCoverExtension.size()) != kCoverExtension) {
        return std::nullopt;
    }
    return temp_file_pid(name, name.substr(0, prefix_size));
}

// A pid that is in use by some process, ours or another user's (EPERM), may
// still own its file; only ESRCH says nobody has that pid.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void remove_abandoned_files(const fs::path& folder, const TempFileOwner& owner_of) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    // The descriptor belongs to the listing and is closed with it. Checking and deleting relative
    // to it keeps both in the folder that was opened, even if its path is renamed meanwhile.
    const int dir_fd = ::dirfd(listing);
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        const auto pid = owner_of(entry->d_name);
        if (!pid || *pid == self) continue;
        struct stat info {};
        // Without following links, a symbolic link is judged as itself and fails the regular-file
        // test.
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != user) continue;
        if (process_is_gone(*pid)) ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

void remove_abandoned_temp_files(const fs::path& folder) {
    remove_abandoned_files(folder, [](std::string_view name) { return temp_file_pid(name, kTempFilePrefix, ".db"); });
}

void remove_abandoned_data_files(const fs::path& data_folder) {
    remove_abandoned_files(data_folder, data_file_owner);
    remove_abandoned_files(data_folder / "covers", cover_file_owner);
}

}  // namespace shelvix::db
