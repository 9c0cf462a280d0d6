/*
 * Turns BMP files and the bitmaps inside icon files into rows of 8-bit RGB, top row first.
 * decode_bmp takes off the file header and decode_icon_bitmap starts directly at the info header;
 * both then go through decode_bitmap. There read_header checks the sizes, depth, masks and palette
 * before any pixel memory is allocated, and the two pixel decoders rely on those checks and draw
 * through Canvas. largest_icon only selects the bytes of one icon and decodes nothing. Input that
 * is refused gives an empty optional.
 */
#include "covers/bmp_decoder.h"

#include <array>
#include <bit>

#include "covers/decode_limits.h"

namespace shelvix::covers {
namespace {

using Span = std::span<const std::uint8_t>;
using Colour = std::array<std::uint8_t, 3>;  // R, G, B

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// These read little-endian values, so the bytes 34 12 give 0x1234. They do not check bounds: the
// caller must have made sure that the bytes are there.
std::uint16_t u16(Span d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8); }
std::uint32_t u32(Span d, std::size_t at) {
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
std::int32_t i32(Span d, std::size_t at) { return static_cast<std::int32_t>(u32(d, at)); }

// One colour channel of a 16 or 32 bit pixel, widened or narrowed to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0;  // largest value of the channel's bits; 0 for an absent channel

    // The mask 0x07E0 gives shift 5 and max 63. 0x0500 is refused: its two set bits give max 3,
    // but shifted down it is 5. A mask of 0 is a valid, absent channel.
    static std::optional<Channel> from_mask(std::uint32_t mask) {
        if (mask == 0) return Channel{};
        const int shift = std::countr_zero(mask);
        // Computed in 64 bits because a mask with all 32 bits set shifts by 32.
        const std::uint64_t max = (std::uint64_t{1} << std::popcount(mask)) - 1;
        if ((mask >> shift) != max) return std::nullopt;  // bits not contiguous
        return Channel{mask, shift, max};
    }
    std::uint8_t value(std::uint32_t pixel) const {
        // Also keeps the division below from dividing by zero.
        if (max == 0) return 0;
        // 64-bit: a channel wider than 24 bits would wrap a 32-bit product.
        const std::uint64_t bits = (pixel & mask) >> shift;
        // Adding max / 2 rounds to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132, and
        // 31 of 31 gives 255.
        return static_cast<std::uint8_t>((bits * 255 + max / 2) / max);
    }
};

// What read_header found and checked. The decoders take from it that both sides are at least 1 and
// that bits and compression go together.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = kRgb;
    std::array<Channel, 3> channels;  // R, G, B of 16 and 32 bit pixels
    std::vector<Colour> palette;
    std::size_t pixels_at = 0;  // offset of the pixel data in the bitmap's bytes
};

// Also limits an uncompressed bitmap to the seven depths that the switch in decode_uncompressed
// handles.
bool supported(std::uint16_t bits, std::uint32_t compression) {
    switch (compression) {
        case kRgb:
            return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        case kRle8:
            return bits == 8;
        case kRle4:
            return bits == 4;
        case kBitFields:
        case kAlphaBitFields:
            return bits == 16 || bits == 32;
        default:
            return false;
    }
}

// The header, masks and palette of a bitmap that starts at its info header.
// pixels_at is the file's own offset of the pixel data, when it gives one.
std::optional<Bitmap> read_header(Span d, std::optional<std::uint64_t> pixels_at, bool icon) {
    if (d.size() < 4) return std::nullopt;
    const std::uint32_t header_size = u32(d, 0);
    // With the whole header present, the reads at fixed offsets below stay inside the data for
    // each accepted header size.
    if (d.size() < header_size) return std::nullopt;

    Bitmap bitmap;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint64_t palette_size = 0;
    std::size_t entry_size = 4;
    std::size_t after_header = header_size;
    if (header_size == 12) {  // OS/2 1.x core header
        width = u16(d, 4);
        height = u16(d, 6);
        bitmap.bits = u16(d, 10);
        entry_size = 3;
        // This header has no colour count, so the palette is always full: 4 bits mean 16 entries
        // of 3 bytes.
        if (bitmap.bits <= 8) palette_size = std::uint64_t{1} << bitmap.bits;
    } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 64 ||
               header_size == 108 || header_size == 124) {
        width = i32(d, 4);
        height = i32(d, 8);
        bitmap.bits = u16(d, 14);
        bitmap.compression = u32(d, 16);
        // OS/2 2.x gives compression values above 2 other meanings.
        if (header_size == 64 && bitmap.compression > kRle4) return std::nullopt;
        const std::uint32_t used = u32(d, 32);
        // A colour count of 0 stands for the full palette, 256 entries at 8 bits.
        if (bitmap.bits <= 8) palette_size = used != 0 ? used : std::uint64_t{1} << bitmap.bits;
    } else {
        return std::nullopt;
    }
    if (!supported(bitmap.bits, bitmap.compression)) return std::nullopt;

    std::array<std::uint32_t, 3> masks{};
    // The default layouts when the file brings no masks: five bits per channel at 16 bits, eight
    // at 32.
    if (bitmap.bits == 16) masks = {0x7C00, 0x03E0, 0x001F};
    if (bitmap.bits == 32) masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    if (bitmap.compression == kBitFields || bitmap.compression == kAlphaBitFields) {
        // The same offset serves both cases: right behind a 40-byte header, or inside a longer
        // one.
        std::size_t masks_at = 40;
        if (header_size == 40) {  // the masks follow the header
            // The fourth mask, for alpha, is not used, but it has to be counted so that the
            // palette is read from behind it.
            after_header += bitmap.compression == kAlphaBitFields ? 16 : 12;
            if (d.size() < after_header) return std::nullopt;
        } else if (header_size < 52) {
            return std::nullopt;
        }
        masks = {u32(d, masks_at), u32(d, masks_at + 4), u32(d, masks_at + 8)};
    }
    // For palette and 24-bit images the masks are still 0 and pass as absent channels.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto channel = Channel::from_mask(masks[i]);
        if (!channel) return std::nullopt;
        bitmap.channels[i] = *channel;
    }

    if (icon) {
        if (height <= 0) return std::nullopt;
        // An icon's height counts both images, so a 32 by 32 icon states 64.
        height /= 2;  // the colour image above its transparency mask
    }
    bitmap.top_down = height < 0;
    // A negative height marks rows stored from the top down. In 64 bits even the smallest 32-bit
    // value can be negated.
    if (bitmap.top_down) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return std::nullopt;
    // Checked before Canvas allocates three bytes for each pixel, since a tiny file can claim a
    // huge image.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 > kMaxDecodedBytes) {
        return std::nullopt;
    }
    // The format defines run-length coding only for bitmaps stored from the bottom up.
    if (bitmap.top_down && (bitmap.compression == kRle8 || bitmap.compression == kRle4)) return std::nullopt;
    bitmap.width = static_cast<std::uint32_t>(width);
    bitmap.height = static_cast<std::uint32_t>(height);

    // The count may come straight from the file; this bounds the loop and the size computed next.
    if (palette_size > 256) return std::nullopt;
    const std::uint64_t palette_end = after_header + palette_size * entry_size;
    if (palette_end > d.size()) return std::nullopt;
    for (std::size_t i = 0; i < palette_size; ++i) {
        const std::size_t at = after_header + i * entry_size;
        // Entries are stored as blue, green, red; the fourth byte of a 4-byte entry is skipped.
        bitmap.palette.push_back({d[at + 2], d[at + 1], d[at]});
    }
    // A file's pixel offset is trusted only when it lies past the palette.
    bitmap.pixels_at = pixels_at && *pixels_at >= palette_end && *pixels_at < d.size()
                           ? static_cast<std::size_t>(*pixels_at)
                           : static_cast<std::size_t>(palette_end);
    return bitmap;
}

// The image being drawn, black at first because its bytes start at zero. It keeps a reference to
// the Bitmap, which must outlive it, and take() moves the image out, so that call comes last.
class Canvas {
public:
    explicit Canvas(const Bitmap& bitmap)
        : bitmap_(bitmap),
          image_{bitmap.width, bitmap.height,
                 std::vector<std::uint8_t>(std::size_t{bitmap.width} * bitmap.height * 3)} {}

    // Row y as stored in the file: bottom-up unless the height was negative.
    void put(std::uint32_t x, std::uint32_t file_row, const Colour& colour) {
        // Run-length data can lead past the end of a row or above the image; such pixels are
        // dropped.
        if (x >= bitmap_.width || file_row >= bitmap_.height) return;
        // In a bottom-up image of height 10, file row 0 becomes y 9.
        const std::uint32_t y = bitmap_.top_down ? file_row : bitmap_.height - 1 - file_row;
        std::uint8_t* pixel = &image_.pixels[(std::size_t{y} * bitmap_.width + x) * 3];
        pixel[0] = colour[0];
        pixel[1] = colour[1];
        pixel[2] = colour[2];
    }
    void put_index(std::uint32_t x, std::uint32_t file_row, std::uint32_t index) {
        static constexpr Colour black{0, 0, 0};
        // A palette may have fewer entries than the pixel bits can address; an index past its end
        // is drawn black.
        put(x, file_row, index < bitmap_.palette.size() ? bitmap_.palette[index] : black);
    }
    RgbImage take() { return std::move(image_); }

private:
    const Bitmap& bitmap_;
    RgbImage image_;
};

std::optional<RgbImage> decode_uncompressed(Span d, const Bitmap& bitmap) {
    const std::uint64_t row_bits = std::uint64_t{bitmap.width} * bitmap.bits;
    // Rows are padded to multiples of 4 bytes: 5 pixels of 24 bits are 120 bits, which gives 151 /
    // 32 * 4 = 16 bytes.
    const std::uint64_t stride = (row_bits + 31) / 32 * 4;
    // The last row's padding may be missing; its pixels may not.
    if (bitmap.pixels_at + stride * (bitmap.height - 1) + (row_bits + 7) / 8 > d.size()) return std::nullopt;

    Canvas canvas(bitmap);
    const auto& [red, green, blue] = bitmap.channels;
    for (std::uint32_t row = 0; row < bitmap.height; ++row) {
        const Span src = d.subspan(bitmap.pixels_at + stride * row);
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            switch (bitmap.bits) {
                case 1:
                case 2:
                case 4:
                case 8: {
                    const std::uint64_t bit = std::uint64_t{x} * bitmap.bits;
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 is bit 8, the
                    // upper half of byte 1 (shift 4), and x = 3 is the lower half (shift 0).
                    const int shift = 8 - bitmap.bits - static_cast<int>(bit % 8);
                    canvas.put_index(x, row, (src[bit / 8] >> shift) & ((1u << bitmap.bits) - 1));
                    break;
                }
                case 16: {
                    const std::uint32_t pixel = u16(src, std::size_t{x} * 2);
                    canvas.put(x, row, {red.value(pixel), green.value(pixel), blue.value(pixel)});
                    break;
                }
                case 24: {
                    const std::size_t at = std::size_t{x} * 3;
                    // Stored as blue, green, red.
                    canvas.put(x, row, {src[at + 2], src[at + 1], src[at]});
                    break;
                }
                case 32: {
                    const std::uint32_t pixel = u32(src, std::size_t{x} * 4);
                    canvas.put(x, row, {red.value(pixel), green.value(pixel), blue.value(pixel)});
                    break;
                }
            }
        }
    }
    return canvas.take();
}

// Run-length coded 8 or 4 bit palette indices. Pixels the data skips stay black.
std::optional<RgbImage> decode_run_length(Span d, const Bitmap& bitmap) {
    const bool nibbles = bitmap.compression == kRle4;
    Canvas canvas(bitmap);
    std::size_t at = bitmap.pixels_at;
    std::uint32_t x = 0;
    std::uint32_t row = 0;
    // In 4-bit data a byte holds two indices, the upper half first: a run of 3 with value 0x12
    // draws 1, 2, 1.
    auto index_at = [nibbles](std::uint8_t byte, std::uint32_t n) -> std::uint32_t {
        if (!nibbles) return byte;
        return n % 2 == 0 ? byte >> 4 : byte & 0x0F;
    };
    // Ends at the top row even when no end-of-bitmap code follows.
    while (row < bitmap.height) {
        if (at + 2 > d.size()) return std::nullopt;  // cut short before the end of the bitmap
        const std::uint8_t count = d[at];
        const std::uint8_t value = d[at + 1];
        at += 2;
        if (count > 0) {
            // A run does not wrap: x goes on past the width, where Canvas drops the pixels, until
            // an end-of-line code resets it.
            for (std::uint32_t n = 0; n < count; ++n) canvas.put_index(x++, row, index_at(value, n));
        } else if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (at + 2 > d.size()) return std::nullopt;
            // Both distances are unsigned, so a move never goes back. Rows count from the bottom,
            // so a larger row is higher up.
            x += d[at];
            row += d[at + 1];
            at += 2;
        } else {  // literal indices, padded to whole 16-bit words
            // value is at least 3 here. Five 4-bit indices take 3 bytes, and the padding added
            // below makes it 4.
            const std::size_t bytes = nibbles ? (value + 1u) / 2 : value;
            if (at + bytes > d.size()) return std::nullopt;
            for (std::uint32_t n = 0; n < value; ++n) {
                canvas.put_index(x++, row, index_at(d[at + (nibbles ? n / 2 : n)], n));
            }
            at += bytes + bytes % 2;
        }
    }
    return canvas.take();
}

std::optional<RgbImage> decode_bitmap(Span d, std::optional<std::uint64_t> pixels_at, bool icon) {
    const auto bitmap = read_header(d, pixels_at, icon);
    if (!bitmap) return std::nullopt;
    if (bitmap->compression == kRle8 || bitmap->compression == kRle4) return decode_run_length(d, *bitmap);
    return decode_uncompressed(d, *bitmap);
}

}  // namespace

std::optional<RgbImage> decode_bmp(Span file) {
    constexpr std::size_t kFileHeader = 14;
    if (file.size() < kFileHeader || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    const std::uint32_t offset = u32(file, 10);
    std::optional<std::uint64_t> pixels_at;
    // The file counts this offset from its own start, read_header from the info header: 1078
    // becomes 1064, just behind a 40-byte header and 256 palette entries. An offset below 14 is
    // left out, and the pixels are then taken from right behind the palette.
    if (offset >= kFileHeader) pixels_at = offset - kFileHeader;
    return decode_bitmap(file.subspan(kFileHeader), pixels_at, false);
}

// The result is a view into file, valid only as long as those bytes are.
std::optional<Span> largest_icon(Span file) {
    if (file.size() < 6 || u16(file, 0) != 0 || u16(file, 2) != 1) return std::nullopt;
    const std::size_t count = u16(file, 4);
    std::optional<Span> best;
    std::uint64_t best_pixels = 0;
    std::uint16_t best_bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + i * 16;
        // The count may claim more entries than the file holds; those read so far still stand.
        if (entry + 16 > file.size()) break;
        // One byte cannot hold 256, so the format writes it as 0.
        const std::uint64_t width = file[entry] == 0 ? 256 : file[entry];
        const std::uint64_t height = file[entry + 1] == 0 ? 256 : file[entry + 1];
        const std::uint16_t bits = u16(file, entry + 6);
        const std::uint64_t size = u32(file, entry + 8);
        const std::uint64_t offset = u32(file, entry + 12);
        // The sum is made in 64 bits and cannot wrap. An entry that points outside the file is
        // passed over, so that another can still be chosen.
        if (size == 0 || offset + size > file.size()) continue;
        const std::uint64_t pixels = width * height;
        // Between equal sizes the greater bit depth wins, so 32 by 32 at 32 bits beats the same at
        // 8; on a full tie the earlier entry stays.
        if (!best || pixels > best_pixels || (pixels == best_pixels && bits > best_bits)) {
            best = file.subspan(offset, size);
            best_pixels = pixels;
            best_bits = bits;
        }
    }
    return best;
}

// There is no file header to give a pixel offset, so the pixels are taken from right behind the
// palette.
std::optional<RgbImage> decode_icon_bitmap(Span bitmap) { return decode_bitmap(bitmap, std::nullopt, true); }

}  // namespace shelvix::covers
