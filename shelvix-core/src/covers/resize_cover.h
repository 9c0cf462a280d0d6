#pragma once
// Scaling a cover down to fit a box.

#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace shelvix::covers {

// An image larger than the box comes back scaled down (Lanczos3) and encoded
// as JPEG (quality 75; alpha dropped, samples made 8-bit); an image that fits
// comes back as the very bytes given, moved, not copied. Nothing when the
// bytes do not decode, or a side of the image or of the box is 0.
std::optional<Bytes> resize_cover(Bytes image, std::uint32_t max_w, std::uint32_t max_h);

}  // namespace shelvix::covers
