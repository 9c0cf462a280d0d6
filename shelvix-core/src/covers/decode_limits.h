#pragma once

#include <cstdint>

namespace shelvix::covers {

// The most a cover may take once decoded (width × height × bands × sample
// size), checked on the header before any pixel is read.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;

// The largest cover file read at all, from a folder or a share, told from its
// size before any byte is read: a cover.jpg of gigabytes (a sparse file costs
// its owner nothing) would otherwise be read whole for every tile.
inline constexpr std::uint64_t kMaxCoverFileBytes = kMaxDecodedBytes;

// The longest side a cover may have, also checked on the header. libvips
// scales a tall, narrow image a few rows at a time: one of 4 × 8 million
// pixels (a 300-byte BMP, or a 100 KiB PNG) took 20-30 s to shrink, though it
// decodes well inside the byte limit. Wider than any cover, and JPEG's own
// limit.
inline constexpr std::uint32_t kMaxImageSide = 65'535;

}  // namespace shelvix::covers
