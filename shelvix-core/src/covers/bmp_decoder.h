#pragma once
// BMP and ICO covers. libvips reads them only through ImageMagick, which
// stays blocked for files from libraries we do not control, so they are
// decoded here.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace shelvix::covers {

// 8-bit RGB, rows from top to bottom, no padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A BMP file: 1, 2, 4, 8 bit palettes (RLE8 and RLE4 too), 16, 24 and 32 bit
// pixels with or without bit fields. Alpha is dropped. Nothing for anything
// truncated, malformed or larger than the decode limits.
std::optional<RgbImage> decode_bmp(std::span<const std::uint8_t> file);

// The bytes of an ICO file's largest image (most pixels, then most bits per
// pixel): either a PNG file or a headerless BMP (see decode_icon_bitmap).
std::optional<std::span<const std::uint8_t>> largest_icon(std::span<const std::uint8_t> file);

// An icon's BMP image: its header counts the transparency mask in its height;
// the mask is ignored.
std::optional<RgbImage> decode_icon_bitmap(std::span<const std::uint8_t> bitmap);

}  // namespace shelvix::covers
