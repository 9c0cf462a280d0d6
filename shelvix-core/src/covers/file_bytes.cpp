/*
 * Reads a whole regular file into memory, refusing an oversized one before reading.
 */
#include "covers/file_bytes.h"

#include "common/posix_file.h"
#include "covers/decode_limits.h"

namespace shelvix::covers {

std::optional<Bytes> read_regular_file(const std::filesystem::path& file) {
    auto opened = open_regular_file(file);
    if (!opened || opened->size > kMaxCoverFileBytes) return std::nullopt;
    // The size dates from the open and the file may have grown since, so the limit is passed
    // again.
    auto bytes = read_to_end(opened->fd.get(), opened->size, kMaxCoverFileBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace shelvix::covers
