#pragma once
// The core's copy of an SMB library's metadata.db and the stamp of the
// server file it was read from, both in the core's data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace shelvix::db {

// The age of a copy whose modification time cannot be read or lies in the future.
inline constexpr std::uint64_t kUnknownAge = UINT64_MAX;

// Identifies one version of the server's metadata.db.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // whole seconds since 1970, as the server gives the last write
    std::string text() const;  // "size:mtime"
    bool operator==(const Stamp&) const = default;
};

struct CachedCopy {
    Bytes bytes;
    std::uint64_t age_secs = 0;
};

std::filesystem::path cache_db_path();  // <data folder>/smb-metadata.db
std::filesystem::path stamp_path();     // <data folder>/smb-metadata.stamp

// Nothing for a missing, unreadable or empty file.
std::optional<CachedCopy> read_cache_copy(const std::filesystem::path& path);

// Replace the file through a temporary file in the same folder and a rename;
// failures leave the old file as it was. Empty bytes write nothing. True when
// the new file is in place.
bool write_cache_copy(const std::filesystem::path& path, const Bytes& bytes);
void write_stamp(const std::filesystem::path& path, const Stamp& stamp);

// "size:mtime" with white space around it allowed; nothing for anything else.
std::optional<Stamp> parse_stamp(std::string_view text);

// The stamp file's text without white space at either end; nothing when the
// file is missing, unreadable or not UTF-8.
std::optional<std::string> read_stamp_text(const std::filesystem::path& path);

}  // namespace shelvix::db
