/*
 * Reads and replaces two files in the data folder: the database copy and the one-line stamp beside
 * it. Both reads go through one helper that takes the bytes and the file's metadata from the same
 * descriptor, and both writes go through replace_file under a shared temporary prefix. A stamp is
 * written as its text plus a newline, which the trimming on the reading side takes off again.
 */
#include "db/cached_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <span>

#include "common/ascii.h"
#include "common/data_dir.h"
#include "common/posix_file.h"
#include "common/replace_file.h"
#include "common/utf8.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Temporary files in the data folder; the pid-count-time part of their names
// keeps concurrent writers apart.
constexpr std::string_view kTempPrefix = "tmp-";

struct FileContent {
    Bytes bytes;
    std::optional<struct stat> info;  // of the file that was read
};

// A failed fstat does not fail the read: the size hint becomes 0 and the age is later reported as
// unknown. Only a failed open or read gives nothing.
std::optional<FileContent> read_whole_file(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return std::nullopt;
    FileContent content;
    // Asked of the open descriptor, not the path, so the time belongs to the bytes read even when
    // a writer renames a new file into place meanwhile.
    if (struct stat info {}; ::fstat(fd.get(), &info) == 0) content.info = info;
    const std::uint64_t size_hint = content.info ? static_cast<std::uint64_t>(content.info->st_size) : 0;
    auto bytes = read_to_end(fd.get(), size_hint, kNoSizeLimit);
    if (!bytes) return std::nullopt;
    content.bytes = std::move(*bytes);
    return content;
}

std::uint64_t age_secs(const std::optional<struct stat>& info) {
    if (!info) return kUnknownAge;
    const auto modified = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(info->st_mtim.tv_sec) + std::chrono::nanoseconds(info->st_mtim.tv_nsec)));
    const auto age = system_clock::now() - modified;
    // Tested before the cast to unsigned, where a negative age would wrap to a huge number of
    // seconds.
    if (age.count() < 0) return kUnknownAge;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
}

// Digits with one optional "+".
std::optional<std::uint64_t> parse_size(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!ascii::all_digits(text)) return std::nullopt;
    return ascii::parse_decimal<std::uint64_t>(text);
}

// Digits with one optional "+" or "-".
std::optional<std::int64_t> parse_mtime(std::string_view text) {
    // Taken before a "+" is stripped, so "+-5" still fails the digit check: what remains is "-5"
    // and its sign is not skipped.
    const bool negative = !text.empty() && text.front() == '-';
    if (!negative && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!ascii::all_digits(negative ? text.substr(1) : text)) return std::nullopt;
    return ascii::parse_decimal<std::int64_t>(text);  // from_chars reads the "-" itself
}

}  // namespace

std::string Stamp::text() const { return std::to_string(size) + ":" + std::to_string(mtime); }

fs::path cache_db_path() { return app_data_dir() / "smb-metadata.db"; }

fs::path stamp_path() { return app_data_dir() / "smb-metadata.stamp"; }

std::optional<CachedCopy> read_cache_copy(const fs::path& path) {
    auto content = read_whole_file(path);
    if (!content || content->bytes.empty()) return std::nullopt;
    return CachedCopy{std::move(content->bytes), age_secs(content->info)};
}

bool write_cache_copy(const fs::path& path, const Bytes& bytes) {
    if (bytes.empty()) return false;
    return !replace_file(path, bytes, kTempPrefix);
}

void write_stamp(const fs::path& path, const Stamp& stamp) {
    const std::string line = stamp.text() + "\n";
    replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                 kTempPrefix);
}

std::optional<Stamp> parse_stamp(std::string_view text) {
    text = utf8::trim(text);
    // Splits at the first colon: "4096:-12" gives size 4096 and mtime -12, while in "1:2:3" the
    // rest "2:3" fails the digit check.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto size = parse_size(text.substr(0, colon));
    const auto mtime = parse_mtime(text.substr(colon + 1));
    if (!size || !mtime) return std::nullopt;
    return Stamp{*size, *mtime};
}

std::optional<std::string> read_stamp_text(const fs::path& path) {
    auto content = read_whole_file(path);
    if (!content) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(content->bytes.data()), content->bytes.size());
    if (!utf8::is_valid(text)) return std::nullopt;
    return std::string(utf8::trim(text));
}

}  // namespace shelvix::db
