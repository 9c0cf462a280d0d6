#pragma once

#include <cstdint>

namespace shelvix::covers {

// The most a cover may take once decoded (width × height × bands × sample
// size), checked on the header before any pixel is read.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;

// libvips refuses larger sides; so do the decoders of our own.
inline constexpr std::uint32_t kMaxImageSide = 10'000'000;

}  // namespace shelvix::covers
