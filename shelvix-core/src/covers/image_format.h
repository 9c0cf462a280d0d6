#pragma once
// Which image format a cover's bytes hold, told by their leading bytes alone.

#include <cstdint>
#include <optional>
#include <span>

namespace shelvix::covers {

enum class ImageFormat { Jpeg, Png, Gif, Webp, Tiff, Bmp, Ico };

// Nothing for bytes that begin like none of the formats covers may come in.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

}  // namespace shelvix::covers
