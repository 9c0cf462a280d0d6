#pragma once
// Bytes as the Base64 text (RFC 4648, padded) that the reader's base64 -d
// decodes, cut into lines of 76 characters without line ends.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace shelvix::kobo::sync {

inline constexpr std::size_t kBase64LineLength = 76;

std::vector<std::string> base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace shelvix::kobo::sync
