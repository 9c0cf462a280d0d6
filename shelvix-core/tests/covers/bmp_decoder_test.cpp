/*
 * Builds BMP and icon files in memory and checks what decode_bmp, largest_icon and
 * decode_icon_bitmap make of them. A Bmp value describes a picture, its file() turns that into
 * bytes, and expect_image compares the decoded RGB pixels with rows written from top to bottom.
 * Files to be refused come from the same builder, by giving it contradictory fields or by cutting
 * its output short. The icon tests wrap bitmaps from the shared test helpers in an icon directory.
 */
#include "covers/bmp_decoder.h"

#include <gtest/gtest.h>

#include <array>

#include "test_images.h"

namespace shelvix::covers {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Values for the header's compression field; 0, the default in Bmp, stands for plain uncompressed
// rows.
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;

// BMP numbers are little-endian, so 0x1234 goes out as 34 12. Bits above the low 16 are dropped.
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The tests fill this by position, so the order of the fields matters; header_size comes last
// because few cases set it. Nothing here checks that the fields agree, which is what lets a test
// describe a broken file.
struct Bmp {
    std::int32_t width = 0;
    // A negative height means that the rows are stored from the top down.
    std::int32_t height = 0;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB
    std::vector<std::uint32_t> masks;    // written after a 40-byte header
    Bytes pixels;
    // 12 selects the old core header, with 16-bit sides, no compression field and three-byte
    // palette entries. Sizes above 40 add zeroed fields.
    std::uint32_t header_size = 40;

    Bytes file() const {
        const std::uint32_t entry = header_size == 12 ? 3 : 4;
        // Pixel data starts after the 14-byte file header, the info header, the masks and the
        // palette. With a 40-byte header and four palette colours that is 14 + 40 + 16 = 70.
        const auto offset =
            static_cast<std::uint32_t>(14 + header_size + masks.size() * 4 + palette.size() * entry);
        Bytes out{'B', 'M'};
        put32(out, offset + static_cast<std::uint32_t>(pixels.size()));
        put32(out, 0);
        put32(out, offset);
        put32(out, header_size);
        if (header_size == 12) {
            put16(out, static_cast<std::uint32_t>(width));
            put16(out, static_cast<std::uint32_t>(height));
            put16(out, 1);
            put16(out, bits);
        } else {
            put32(out, static_cast<std::uint32_t>(width));
            // The cast keeps the two's complement bits, so a height of -2 is written as FE FF FF
            // FF.
            put32(out, static_cast<std::uint32_t>(height));
            put16(out, 1);
            put16(out, bits);
            put32(out, compression);
            put32(out, static_cast<std::uint32_t>(pixels.size()));
            put32(out, 2835);
            put32(out, 2835);
            put32(out, static_cast<std::uint32_t>(palette.size()));
            put32(out, 0);
            // With a 40-byte header exactly 54 bytes are out by now and this changes nothing; a
            // longer header is filled up with zeros, so that masks and palette start where the
            // offset expects them.
            out.resize(14 + header_size, 0);  // V4/V5 fields left empty
        }
        for (const std::uint32_t mask : masks) put32(out, mask);
        for (const std::uint32_t colour : palette) {
            // Palette entries are stored blue first: 0xFF0000 becomes 00 00 FF, followed by a
            // spare zero byte unless the header is the 12-byte one.
            out.insert(out.end(), {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                   static_cast<std::uint8_t>(colour >> 16)});
            if (entry == 4) out.push_back(0);
        }
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// Decoded rows run from the top without padding, three bytes to a pixel: in an image 3 wide, pixel
// (1, 1) starts at (3 + 1) * 3 = 12.
Rgb pixel(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 3;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
// Index 0 is black, 1 red, 2 green and 3 blue, which is how the indexed pixel data below is to be
// read.
const std::vector<std::uint32_t> kPalette{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

struct Expected {
    std::uint32_t width, height;
    std::vector<std::vector<Rgb>> rows;  // top to bottom
};

// The size checks are ASSERTs and come first, so a wrong size ends the helper before a pixel is
// read out of bounds. They leave only this helper, not the calling test.
void expect_image(const std::optional<RgbImage>& image, const Expected& expected) {
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, expected.width);
    ASSERT_EQ(image->height, expected.height);
    ASSERT_EQ(image->pixels.size(), std::size_t{expected.width} * expected.height * 3);
    for (std::uint32_t y = 0; y < expected.height; ++y) {
        for (std::uint32_t x = 0; x < expected.width; ++x) {
            EXPECT_EQ(pixel(*image, x, y), expected.rows[y][x]) << "at " << x << "," << y;
        }
    }
}

TEST(BmpDecoder, ReadsEveryPixelLayout) {
    const Bytes bottom_up{
        0, 0, 255, 0,   255, 0,   255, 0,   0,   0, 0, 0,  // bottom row: red green blue, padding
        0, 0, 0,   255, 255, 255, 255, 255, 255, 0,        // top row: black white white, short padding
    };
    // A pair is a count and an index to repeat. A count of 0 is an escape: 0 ends the line, 1 ends
    // the bitmap, 2 moves by the next two bytes, and 3 or more announces that many literal
    // indices, padded to an even number of bytes.
    const Bytes rle8{
        2, 1, 2, 2, 0, 0,              // bottom row: red red green green, end of line
        0, 3, 3, 1, 3, 0, 1, 2, 0, 0,  // top row: literal blue red blue (padded), one green
        0, 1,                          // end of bitmap
    };
    struct Case {
        const char* name;
        Bmp bmp;
        Expected expected;
    };
    // Some cases by numbers: in 5-5-5 the bytes 00 7C are 0x7C00, all five red bits, which scale
    // to 255. With a 32-bit mask, 0x80000000 is half the range, 127.5 of 255, expected as 128. The
    // RLE8 move starts at x = 1 after one red pixel and goes one right and one up, so blue lands
    // at x = 2 of the upper row and the skipped pixels stay black. The RLE4 run of five from 0x12
    // gives 1 2 1 2 1.
    const Case cases[] = {
        {"24 bit, bottom-up rows padded to 4 bytes",
         {3, 2, 24, 0, {}, {}, bottom_up},
         {3, 2, {{kBlack, kWhite, kWhite}, {kRed, kGreen, kBlue}}}},
        {"24 bit, top-down",
         {2, -2, 24, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 255, 0}},
         {2, 2, {{kRed, kGreen}, {kBlue, kWhite}}}},
        {"8 bit palette", {3, 1, 8, 0, kPalette, {}, {1, 2, 3, 0}}, {3, 1, {{kRed, kGreen, kBlue}}}},
        {"4 bit palette, odd width",
         {3, 1, 4, 0, kPalette, {}, {0x12, 0x30, 0, 0}},
         {3, 1, {{kRed, kGreen, kBlue}}}},
        {"1 bit palette",
         {10, 1, 1, 0, {0x000000, 0xFFFFFF}, {}, {0b1010'0000, 0b0100'0000, 0, 0}},
         {10, 1, {{kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite}}}},
        {"index past the palette is black",
         {2, 1, 8, 0, {0xFF0000}, {}, {0, 9, 0, 0}},
         {2, 1, {{kRed, kBlack}}}},
        {"16 bit 5-5-5",
         {3, 1, 16, 0, {}, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}},
         {3, 1, {{kRed, kGreen, kBlue}}}},
        {"16 bit 5-6-5 bit fields",
         {2, 1, 16, kBitFields, {}, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0x00, 0xF8}},
         {2, 1, {{kGreen, kRed}}}},
        {"32 bit with bit fields in another order",
         {2, 1, 32, kBitFields, {}, {0x000000FF, 0x0000FF00, 0x00FF0000}, {0xFF, 0, 0, 0, 0, 0, 0xFF, 0}},
         {2, 1, {{kRed, kBlue}}}},
        {"32 bit, one channel 32 bits wide",
         {2, 1, 32, kBitFields, {}, {0xFFFFFFFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80}},
         {2, 1, {{kRed, {128, 0, 0}}}}},
        {"32 bit, alpha byte ignored", {1, 1, 32, 0, {}, {}, {0xFF, 0x00, 0x00, 0x00}}, {1, 1, {{kBlue}}}},
        {"RLE8 runs, literals and end of line",
         {4, 2, 8, kRle8, kPalette, {}, rle8},
         {4, 2, {{kBlue, kRed, kBlue, kGreen}, {kRed, kRed, kGreen, kGreen}}}},
        {"RLE8 skips pixels with a move",
         {3, 2, 8, kRle8, kPalette, {}, {1, 1, 0, 2, 1, 1, 1, 3, 0, 1}},
         {3, 2, {{kBlack, kBlack, kBlue}, {kRed, kBlack, kBlack}}}},
        {"RLE4 alternates nibbles",
         {5, 1, 4, kRle4, kPalette, {}, {5, 0x12, 0, 1}},
         {5, 1, {{kRed, kGreen, kRed, kGreen, kRed}}}},
        {"OS/2 core header", {1, 1, 24, 0, {}, {}, {0, 255, 0, 0}, 12}, {1, 1, {{kGreen}}}},
        {"V5 header", {1, 1, 24, 0, {}, {}, {255, 0, 0, 0}, 124}, {1, 1, {{kBlue}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_image(decode_bmp(c.bmp.file()), c.expected);
    }
}

TEST(BmpDecoder, RefusesMalformedAndOversizedFiles) {
    // Two pixels take 6 bytes, padded to 8, so two rows need 16. It has to decode first: only then
    // does a refusal of a changed copy below point to the one change made.
    const Bmp good{2, 2, 24, 0, {}, {}, Bytes(16, 0)};
    ASSERT_TRUE(decode_bmp(good.file()));

    // Run-length data claims any size with a few bytes: the limit must refuse it unread.
    Bmp huge{60000, 60000, 8, kRle8, kPalette, {}, {0, 1}};
    // Found by fuzzing: inside the byte limit, but a strip this tall took
    // half a minute to scale down.
    Bmp tall_strip{4, 8388611, 8, kRle8, kPalette, {}, {0, 1}};
    Bmp no_width = good;
    no_width.width = 0;
    Bmp no_height = good;
    no_height.height = 0;
    Bmp odd_bits = good;
    odd_bits.bits = 7;
    Bmp embedded_jpeg = good;
    embedded_jpeg.compression = 4;
    // The red mask has two separate runs of ones, so its bits do not form one channel value.
    Bmp scattered_mask{1, 1, 32, kBitFields, {}, {0x00FF00FF, 0x0000FF00, 0x000000FF}, Bytes(4, 0)};
    // The run-length data itself is complete; the negative height is what must be refused, as such
    // data is stored bottom-up only.
    Bmp top_down_rle{2, -1, 8, kRle8, kPalette, {}, {2, 1, 0, 1}};
    // The first row is complete, but the data stops before the second row and without an
    // end-of-bitmap mark.
    Bmp rle_cut_short{4, 2, 8, kRle8, kPalette, {}, {4, 1, 0, 0}};
    // The escape announces four literal indices and only two follow.
    Bmp rle_literal_cut{4, 1, 8, kRle8, kPalette, {}, {0, 4, 1, 1}};

    Bytes cut_pixels = good.file();
    cut_pixels.resize(cut_pixels.size() - 4);  // half of the last row
    Bytes cut_header = good.file();
    // Byte 30 lies inside the 40-byte info header, right after the bits-per-pixel field and before
    // the compression field.
    cut_header.resize(30);

    const Bytes cases[] = {huge.file(),          tall_strip.file(),    no_width.file(),
                           no_height.file(),     odd_bits.file(),      embedded_jpeg.file(),
                           scattered_mask.file(), top_down_rle.file(), rle_cut_short.file(),
                           rle_literal_cut.file(), cut_pixels,         cut_header,
                           Bytes{'B', 'M'}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FALSE(decode_bmp(cases[i])) << "case " << i;
    }
}

// Only padding may be missing. The cut_pixels case above differs in that it loses bytes of real
// pixels.
TEST(BmpDecoder, LastRowMayLackItsPadding) {
    Bmp bmp{1, 2, 24, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0}};  // 7 bytes: the last row's pad is missing
    expect_image(decode_bmp(bmp.file()), {1, 2, {{kBlue}, {kRed}}});
}

TEST(BmpDecoder, SidesUpToTheLimitDecode) {
    struct Case {
        std::int32_t width, height;
        bool decodes;
    };
    const Case cases[] = {{1, 65535, true}, {65535, 1, true}, {1, 65536, false}, {65536, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The data is a lone end-of-bitmap mark, which is valid and leaves all pixels unset, so
        // even the longest sides need just two bytes of input.
        const auto image = decode_bmp(Bmp{c.width, c.height, 8, kRle8, kPalette, {}, {0, 1}}.file());
        EXPECT_EQ(image.has_value(), c.decodes);
    }
}

TEST(IconFile, TakesTheLargestImage) {
    using testing::icon_bitmap;
    using testing::solid_bmp;
    const Bytes small = icon_bitmap(solid_bmp(16, 16, 255, 0, 0), 16, 16);
    const Bytes large = icon_bitmap(solid_bmp(48, 48, 0, 0, 255), 48, 48);
    // The largest image stands in the middle, so taking simply the first or the last entry would
    // fail.
    const Bytes file = testing::ico_file(
        {{16, small}, {48, large}, {32, icon_bitmap(solid_bmp(32, 32, 0, 255, 0), 32, 32)}});

    const auto chosen = largest_icon(file);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(std::equal(chosen->begin(), chosen->end(), large.begin(), large.end()));
    const auto decoded = decode_icon_bitmap(*chosen);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 48u);
    EXPECT_EQ(decoded->height, 48u);  // the transparency mask is not part of the image
    EXPECT_EQ(pixel(*decoded, 0, 0), kBlue);
    EXPECT_EQ(pixel(*decoded, 47, 47), kBlue);
}

TEST(IconFile, SkipsEntriesOutsideTheFileAndRefusesEmptyOnes) {
    const Bytes image = testing::icon_bitmap(testing::solid_bmp(16, 16, 255, 0, 0), 16, 16);
    Bytes file = testing::ico_file({{16, image}, {64, image}});
    // The second entry (the larger) now points past the end of the file.
    file[6 + 16 + 12] = 0xFF;
    // The directory has a 6-byte header and 16 bytes per entry, with the image's little-endian
    // offset 12 bytes into the entry. Both low bytes at 0xFF make the second entry's offset at
    // least 65535, so the first entry has to be chosen although it is smaller.
    file[6 + 16 + 13] = 0xFF;
    const auto chosen = largest_icon(file);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->size(), image.size());

    EXPECT_FALSE(largest_icon(testing::ico_file({})));
    EXPECT_FALSE(largest_icon(Bytes{0, 0, 1, 0, 1, 0}));  // one entry, its record missing
    EXPECT_FALSE(largest_icon(Bytes{0, 0, 2, 0, 1, 0}));  // a cursor file, not an icon
}

}  // namespace
}  // namespace shelvix::covers
