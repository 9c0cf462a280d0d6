#pragma once
// Reading a Deflate64 entry (ZIP method 9), which libarchive refuses.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/bytes.h"

namespace shelvix::epub {

inline constexpr std::uint16_t deflate64_method = 9;

// The entry's data when it is an unencrypted Deflate64 entry of at most
// limit bytes whose size and CRC-32 match its central-directory record.
std::optional<Bytes> read_deflate64_entry(const std::filesystem::path& zip, std::string_view name,
                                          std::size_t limit);

}  // namespace shelvix::epub
