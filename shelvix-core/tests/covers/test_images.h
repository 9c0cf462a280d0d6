#pragma once
// Images made in the tests: with libvips for the formats it writes, by hand
// for BMP and ICO, and headers that lie about their size.

#include <vips/vips8>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace shelvix::testing {

// A w × h image of one colour with the given band values (1 to 4 bands).
vips::VImage solid_image(int width, int height, const std::vector<double>& bands,
                         VipsBandFormat format = VIPS_FORMAT_UCHAR);

// A w × h RGB image with some detail (a diagonal gradient).
vips::VImage gradient_image(int width, int height);

Bytes to_jpeg(const vips::VImage& image, int quality = 90);
Bytes to_png(const vips::VImage& image);
Bytes to_gif(const vips::VImage& image);
Bytes to_webp(const vips::VImage& image);
Bytes to_tiff(const vips::VImage& image);

// A 24-bit BMP (bottom-up rows) of one colour.
Bytes solid_bmp(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// An ICO file holding the given images, each a PNG file or a BMP without its
// 14-byte file header (its height then counts the transparency mask too).
Bytes ico_file(const std::vector<std::pair<int, Bytes>>& side_and_image);

// An icon's BMP image, from a BMP file: header without the file header, the
// height doubled, and an all-opaque transparency mask after the pixels.
Bytes icon_bitmap(const Bytes& bmp_file, int width, int height);

// A real PNG whose header then claims another size (checksum fixed).
Bytes png_claiming(std::uint32_t width, std::uint32_t height);

// A real JPEG whose frame header then claims another size.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height);

// What a decoded image looks like: its size, bands and one pixel's values.
struct Decoded {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<double> centre;
};
Decoded decode(const Bytes& image);

bool is_jpeg(const Bytes& bytes);

}  // namespace shelvix::testing
