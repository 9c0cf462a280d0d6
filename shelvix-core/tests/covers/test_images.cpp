/*
 * Makes the image bytes that tests work on. Where libvips has a writer, a picture is synthesised
 * as a VImage, encoded, and copied out of the library's blob; BMP and ICO files are put together
 * byte by byte through the little-endian helpers. The two claiming functions encode a small real
 * image and then overwrite the size fields in its header, leaving the pixel data as it was. The
 * functions that create or decode a VImage start libvips first; the encoders rely on being handed
 * an image that already exists.
 */
#include "test_images.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "covers/image_decoder.h"

namespace shelvix::testing {
namespace {

using vips::VImage;

void start_vips() {
    // The codec as the core sets it up, so tests see its loaders only.
    if (!covers::image_codec_ready()) throw std::runtime_error("libvips did not start");
}

// Takes over the caller's reference. The bytes are copied into the result before the guard drops
// that reference, so the blob must not be used after the call.
Bytes take_blob(VipsBlob* blob) {
    std::unique_ptr<VipsArea, decltype(&vips_area_unref)> owned(VIPS_AREA(blob), vips_area_unref);
    std::size_t size = 0;
    const auto* data = static_cast<const std::uint8_t*>(
        vips_area_get_data(VIPS_AREA(blob), &size, nullptr, nullptr, nullptr));
    return Bytes(data, data + size);
}

void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The bitwise CRC-32 that PNG chunks carry. When the low bit is set, 0u - 1 is all ones and the
// polynomial is mixed in; otherwise the mask is zero and only the shift remains.
std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

}  // namespace

VImage solid_image(int width, int height, const std::vector<double>& bands, VipsBandFormat format) {
    start_vips();
    // Black pixels are 0, so linear computes 0 * 1 + band and each pixel takes the given values,
    // such as 10, 20, 30. The cast comes last because linear yields floating-point pixels.
    VImage image =
        VImage::black(width, height, VImage::option()->set("bands", static_cast<int>(bands.size())))
            .linear(std::vector<double>(bands.size(), 1.0), bands)
            .cast(format);
    // One or two bands count as grey (the second being alpha), three or four as colour.
    VipsInterpretation space = bands.size() >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    if (format == VIPS_FORMAT_USHORT) {
        space = bands.size() >= 3 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16;
    }
    return image.copy(VImage::option()->set("interpretation", space));
}

VImage gradient_image(int width, int height) {
    start_vips();
    VImage xy = VImage::xyz(width, height);
    // Runs from 0 in one corner to just under 255 in the opposite one, so the cast to 8 bits has
    // nothing to clip.
    VImage level = (xy[0] * (255.0 / width) + xy[1] * (255.0 / height)) * 0.5;
    return VImage::bandjoin(std::vector<VImage>{level, 255 - level, level * 0.5})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

Bytes to_jpeg(const VImage& image, int quality) {
    return take_blob(image.jpegsave_buffer(VImage::option()->set("Q", quality)));
}
Bytes to_png(const VImage& image) { return take_blob(image.pngsave_buffer()); }
Bytes to_gif(const VImage& image) { return take_blob(image.gifsave_buffer()); }
Bytes to_webp(const VImage& image) { return take_blob(image.webpsave_buffer()); }
Bytes to_tiff(const VImage& image) { return take_blob(image.tiffsave_buffer()); }

Bytes solid_bmp(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
    Bytes out{'B', 'M'};
    put32(out, 14 + 40 + stride * height);
    put32(out, 0);
    put32(out, 14 + 40);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height));
    put16(out, 1);
    put16(out, 24);
    // These 24 zero bytes complete the 40-byte header after the 16 written above; a zero
    // compression field means plain pixels.
    for (int i = 0; i < 6; ++i) put32(out, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out.insert(out.end(), {b, g, r});
        out.resize(out.size() + stride - static_cast<std::uint32_t>(width) * 3, 0);
    }
    return out;
}

Bytes icon_bitmap(const Bytes& bmp_file, int width, int height) {
    Bytes bitmap(bmp_file.begin() + 14, bmp_file.end());
    const std::uint32_t doubled = static_cast<std::uint32_t>(height) * 2;
    // The height is at offset 8 once the file header is gone, lowest byte first.
    for (int i = 0; i < 4; ++i) bitmap[8 + i] = static_cast<std::uint8_t>(doubled >> (8 * i));
    // The mask has one bit per pixel in rows padded to 32 bits, so a width of 33 takes 8 bytes.
    const std::size_t mask_stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    bitmap.resize(bitmap.size() + mask_stride * height, 0);
    return bitmap;
}

Bytes ico_file(const std::vector<std::pair<int, Bytes>>& side_and_image) {
    Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(side_and_image.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: at 38 for two
    // images.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(side_and_image.size());
    for (const auto& [side, image] : side_and_image) {
        // The side is stored in one byte, where 0 stands for 256.
        const auto byte = static_cast<std::uint8_t>(side >= 256 ? 0 : side);
        out.insert(out.end(), {byte, byte, 0, 0});
        put16(out, 1);
        put16(out, 24);
        put32(out, static_cast<std::uint32_t>(image.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (const auto& entry : side_and_image) out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
    Bytes png = to_png(solid_image(8, 8, {10, 20, 30}));
    // Eight signature bytes, the chunk length and the chunk type precede the width at 16 and the
    // height at 20, both big-endian.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = crc32_of(&png[12], 17);  // chunk type and IHDR data
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    Bytes jpeg = to_jpeg(solid_image(16, 16, {10, 20, 30}));
    // Starts behind the two-byte start marker and looks for a baseline (C0) or progressive (C2)
    // frame header. Marker, length and precision take five bytes, then come height and width; the
    // loop bound keeps i + 8 inside the buffer.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header in the JPEG");
}

Decoded decode(const Bytes& image) {
    start_vips();
    VImage decoded = VImage::new_from_buffer(image.data(), image.size(), "");
    Decoded info{decoded.width(), decoded.height(), decoded.bands(), {}};
    // Reading a pixel forces the actual decoding, which opening the image leaves undone, so
    // damaged pixel data can fail here.
    info.centre = decoded.getpoint(decoded.width() / 2, decoded.height() / 2);
    return info;
}

bool is_jpeg(const Bytes& bytes) {
    return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace shelvix::testing
