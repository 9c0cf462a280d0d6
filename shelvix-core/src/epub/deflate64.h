#pragma once
// An inflater for Deflate64 (ZIP method 9), which no system library decodes.
// It differs from Deflate in a 64 KiB window, length code 285 (3 + 16 extra
// bits) and distance codes 30 and 31 (32769 and 49153 + 14 extra bits).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace shelvix::epub {

// The data of a raw Deflate64 stream, up to and including its final block.
// Nothing when the stream is malformed, ends early, or would produce more
// than max_output bytes.
std::optional<Bytes> inflate64(std::span<const std::uint8_t> stream, std::size_t max_output);

}  // namespace shelvix::epub
