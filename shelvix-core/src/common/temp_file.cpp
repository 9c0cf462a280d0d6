/*
 * Creates files under fresh names and reads the creator's process id back out of such a name.
 * create_exclusive_temp_file builds the names and leaves the opening and retrying to
 * create_exclusive_file. temp_file_pid is the inverse of that naming, so the two must change
 * together.
 */
#include "common/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "common/ascii.h"

namespace shelvix {
namespace {

constexpr int kNameAttempts = 8;

// Keeps the names of concurrent callers in this process apart; the process id
// keeps processes apart.
std::atomic<std::uint64_t> name_counter{0};

std::uint64_t sub_second_nanos() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Before 1970 the remainder would be negative and turn into a huge unsigned number, which
    // temp_file_pid refuses.
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1000000000);
}

// A decimal as std::to_string writes it: digits only, no leading zero but in "0".
template <class Number>
std::optional<Number> canonical_decimal(std::string_view text) {
    if (!ascii::all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    return ascii::parse_decimal<Number>(text);
}

}  // namespace

Expected<TempFile, int> create_exclusive_file(const std::filesystem::path& folder,
                                              const std::function<std::string()>& next_name) {
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // next_name is called anew for each attempt and has to give a different name, or every
        // retry meets the same file.
        std::filesystem::path candidate = folder / next_name();
        FileDescriptor fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 S_IRUSR | S_IWUSR));
        if (fd.is_open()) return TempFile{std::move(fd), std::move(candidate)};
        error = errno;
        if (error != EEXIST) break;
    }
    return fail(error);
}

Expected<TempFile, int> create_exclusive_temp_file(const std::filesystem::path& folder, std::string_view prefix,
                                                   std::string_view suffix) {
    return create_exclusive_file(folder, [prefix, suffix] {
        const std::uint64_t count = name_counter.fetch_add(1);
        return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(count) + "-" +
               std::to_string(sub_second_nanos()) + std::string(suffix);
    });
}

std::optional<pid_t> temp_file_pid(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The length test keeps prefix and suffix from overlapping: with "ab" and "bc", the name "abc"
    // passes both other tests, but the length passed to substr would wrap around.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    // "{pid}-{count}-{nanoseconds}"
    std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto first = rest.find('-');
    // A missing first dash is carried on as npos, because npos + 1 is 0 and would restart the
    // search.
    const auto second = first == std::string_view::npos ? first : rest.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // With prefix "tmp-", "tmp-12-1-5" leaves "12-1-5" and gives 12, 1 and 5. A third dash would
    // end up in the last part and fail its digit test.
    const auto pid = canonical_decimal<pid_t>(rest.substr(0, first));
    const auto count = canonical_decimal<std::uint64_t>(rest.substr(first + 1, second - first - 1));
    const auto nanos = canonical_decimal<std::uint64_t>(rest.substr(second + 1));
    if (!pid || *pid <= 0 || !count || !nanos || *nanos >= 1000000000) return std::nullopt;
    return pid;
}

}  // namespace shelvix
