/*
 * Feeds resize_cover with images made in memory and decodes what comes back to check its size,
 * bands and centre colour. A cover too large for the box becomes a smaller JPEG, one that fits
 * returns as the same bytes, and input that is unreadable or over the limits gives nothing.
 * Colours are compared with a tolerance because JPEG is lossy. Two tests look at the state of
 * libvips instead: that it is started before main, and that loaders not needed for covers stay
 * blocked.
 */
#include "covers/resize_cover.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "covers/image_decoder.h"
#include "test_images.h"
#include "test_library.h"

namespace shelvix::covers {
namespace {

using namespace shelvix::testing;
using vips::VImage;

// The box that results must fit into. Both bounds count, so the smaller of the two ratios sets the
// scale.
constexpr std::uint32_t kBoxW = 187;
constexpr std::uint32_t kBoxH = 240;

// The text must hold no zero byte, since a literal would be cut short there on its way into the
// string.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A failed ASSERT leaves only this helper, not the calling test. It stands before the loop so that
// no index runs past expected.
void expect_colour(const std::vector<double>& pixel, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(pixel.size(), expected.size());
    for (std::size_t i = 0; i < pixel.size(); ++i)
        EXPECT_NEAR(pixel[i], expected[i], tolerance) << "band " << i;
}

// libvips' start-up calls setenv (it records its install prefix as
// VIPSHOME), which is unsafe while other threads read the environment, as
// cover lookups do through libarchive. The codec therefore starts while the
// program is loaded: the variable is there before the test's first line.
TEST(ImageCodec, StartsBeforeTheProgramRuns) {
    // No codec function is called first, so the variable has to be there from loading the program
    // alone.
    EXPECT_NE(std::getenv("VIPSHOME"), nullptr);
}

TEST(ResizeCover, ShrinksToTheGuiTileSizes) {
    struct Case {
        int width, height, expected_width, expected_height;
    };
    // For 600 × 800 the ratios are 187/600 = 0.312 and 240/800 = 0.3; the smaller gives 180 × 240.
    // Sides may land up to a pixel below the exact value: 333 × 500 at 0.48 would be 159.84 × 240
    // and comes out as 159 × 239. They never exceed the box.
    const Case cases[] = {
        {600, 800, 180, 240}, {1000, 1000, 187, 187}, {1400, 2100, 160, 240}, {333, 500, 159, 239},
        {500, 333, 186, 124}, {188, 240, 186, 238},   {1200, 1800, 160, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const auto resized = resize_cover(to_jpeg(gradient_image(c.width, c.height)), kBoxW, kBoxH);
        ASSERT_TRUE(resized);
        EXPECT_TRUE(is_jpeg(*resized));
        const Decoded out = decode(*resized);
        EXPECT_EQ(out.width, c.expected_width);
        EXPECT_EQ(out.height, c.expected_height);
        EXPECT_EQ(out.bands, 3);
    }
}

TEST(ResizeCover, ImagesThatFitComeBackAsTheSameBytes) {
    // 187 × 240 fills the box exactly and still counts as fitting. The PNG stays a PNG: nothing is
    // encoded anew.
    for (const auto& image : {to_jpeg(gradient_image(150, 200)), to_jpeg(gradient_image(187, 240)),
                              to_png(gradient_image(187, 240))}) {
        const auto resized = resize_cover(image, kBoxW, kBoxH);
        ASSERT_TRUE(resized);
        EXPECT_EQ(*resized, image);
    }
}

TEST(ResizeCover, ShrinksACalibreCover) {
    std::ifstream in(fixture_library() / "Frank Herbert" / "Dune (6)" / "cover.jpg", std::ios::binary);
    const Bytes cover{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto resized = resize_cover(cover, kBoxW, kBoxH);
    ASSERT_TRUE(resized);
    const Decoded out = decode(*resized);
    EXPECT_EQ(out.width, 180);  // Calibre's 1200 × 1600
    EXPECT_EQ(out.height, 240);
}

// Every format a cover may come in: shrunk to a JPEG when large, passed on when small.
TEST(ResizeCover, ReadsEveryCoverFormat) {
    struct Format {
        const char* name;
        std::function<Bytes(int side)> encode;
    };
    const std::vector<double> colour{200, 60, 30};
    // The encoders below hold colour and solid by reference, so both must live as long as the
    // table does.
    auto solid = [&colour](int side) { return solid_image(side, side, colour); };
    auto bmp = [](int side) { return solid_bmp(side, side, 200, 60, 30); };
    const Format formats[] = {
        {"jpeg", [&](int side) { return to_jpeg(solid(side)); }},
        {"png", [&](int side) { return to_png(solid(side)); }},
        {"gif", [&](int side) { return to_gif(solid(side)); }},
        {"webp", [&](int side) { return to_webp(solid(side)); }},
        {"tiff", [&](int side) { return to_tiff(solid(side)); }},
        {"bmp", bmp},
        {"ico with a bmp",
         [&](int side) {
             return ico_file({{side, icon_bitmap(bmp(side), side, side)}});
         }},
        {"ico with a png",
         [&](int side) {
             return ico_file({{side, to_png(solid(side))}});
         }},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        // 256 exceeds both bounds; the width is the tighter one, 187/256 against 240/256, hence
        // 187 × 187.
        const auto large = resize_cover(format.encode(256), kBoxW, kBoxH);
        ASSERT_TRUE(large);
        EXPECT_TRUE(is_jpeg(*large));
        const Decoded out = decode(*large);
        EXPECT_EQ(out.width, 187);
        EXPECT_EQ(out.height, 187);
        expect_colour(out.centre, colour, 8);

        // 64 fits the box, so the original bytes are expected in their own format, even where that
        // is not JPEG.
        const Bytes small = format.encode(64);
        const auto passed = resize_cover(small, kBoxW, kBoxH);
        ASSERT_TRUE(passed);
        EXPECT_EQ(*passed, small);
    }
}

TEST(ResizeCover, DropsAlphaInsteadOfFlatteningIt) {
    // Fully transparent: flattening would give black, dropping keeps the colour.
    const auto rgba = resize_cover(to_png(solid_image(400, 400, {200, 60, 30, 0})), kBoxW, kBoxH);
    ASSERT_TRUE(rgba);
    const Decoded colour = decode(*rgba);
    EXPECT_EQ(colour.bands, 3);
    expect_colour(colour.centre, {200, 60, 30}, 6);

    // Grey with alpha has two bands; without the alpha one is left, and the JPEG is a grey one,
    // not RGB.
    const auto grey_alpha = resize_cover(to_png(solid_image(400, 400, {150, 0})), kBoxW, kBoxH);
    ASSERT_TRUE(grey_alpha);
    const Decoded grey = decode(*grey_alpha);
    EXPECT_EQ(grey.bands, 1);
    expect_colour(grey.centre, {150}, 4);
}

TEST(ResizeCover, MakesSixteenBitSamplesEightBit) {
    // The samples are 257 times the expected values: 204 × 257 = 52428, 51 × 257 = 13107 and 255 ×
    // 257 = 65535. Cutting them off at 255 instead of scaling would turn all three bands white.
    const auto rgb =
        resize_cover(to_png(solid_image(400, 400, {52428, 13107, 65535}, VIPS_FORMAT_USHORT)), kBoxW, kBoxH);
    ASSERT_TRUE(rgb);
    const Decoded colour = decode(*rgb);
    EXPECT_EQ(colour.bands, 3);
    expect_colour(colour.centre, {204, 51, 255}, 6);

    // The second band is a fully opaque alpha and is dropped, leaving a single 8-bit grey band.
    const auto grey16 =
        resize_cover(to_png(solid_image(400, 400, {52428, 65535}, VIPS_FORMAT_USHORT)), kBoxW, kBoxH);
    ASSERT_TRUE(grey16);
    const Decoded grey = decode(*grey16);
    EXPECT_EQ(grey.bands, 1);
    expect_colour(grey.centre, {204}, 4);
}

TEST(ResizeCover, TurnsCmykIntoRgb) {
    // Stored as a JPEG with four bands, which must come back as three.
    const VImage cmyk = solid_image(400, 400, {200, 60, 30}).colourspace(VIPS_INTERPRETATION_CMYK);
    const auto resized = resize_cover(to_jpeg(cmyk), kBoxW, kBoxH);
    ASSERT_TRUE(resized);
    const Decoded out = decode(*resized);
    EXPECT_EQ(out.bands, 3);
    expect_colour(out.centre, {200, 60, 30}, 30);  // colour profiles round the trip
}

TEST(ResizeCover, BytesThatAreNoCoverImageGiveNothing) {
    // Two of these carry a genuine JPEG or PNG signature with no image behind it, so recognising
    // the format is not enough: the data has to decode. Others are formats outside the list of
    // cover formats.
    const Bytes cases[] = {
        {},
        bytes_of("not an image at all"),
        bytes_of("\xFF\xD8\xFF garbage after a JPEG signature"),
        bytes_of("\x89PNG\r\n\x1A\n"),
        bytes_of("P6\n2 2\n255\n012345678901"),  // PPM: libvips reads it, covers do not
        bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"400\"/>"),
        bytes_of("%PDF-1.4\n"),
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
        EXPECT_FALSE(resize_cover(bytes, kBoxW, kBoxH));
        EXPECT_FALSE(resize_cover(bytes, 10000, 10000));  // also when nothing would be scaled
    }
}

// A zero in either bound is enough; the other bound does not make up for it.
TEST(ResizeCover, ZeroBoundsGiveNothing) {
    const Bytes image = to_jpeg(gradient_image(300, 300));
    EXPECT_FALSE(resize_cover(image, 0, kBoxH));
    EXPECT_FALSE(resize_cover(image, kBoxW, 0));
}

TEST(ResizeCover, RefusesHugeDeclaredSizesFromTheHeader) {
    // Each side is below the 65535 that a single side may have, so it is the product,
    // 3,600,000,000 pixels, that has to be refused.
    EXPECT_FALSE(resize_cover(png_claiming(60000, 60000), kBoxW, kBoxH));
    EXPECT_FALSE(resize_cover(jpeg_claiming(60000, 60000), kBoxW, kBoxH));
    // Within the limit, but with the pixels of an 8 × 8 image.
    EXPECT_FALSE(resize_cover(png_claiming(10000, 10000), kBoxW, kBoxH));
}

// Found by fuzzing: libvips took half a minute to scale a strip of 4 × 8
// million pixels, though it decodes inside the byte limit.
TEST(ResizeCover, RefusesSidesOverTheLimit) {
    struct Case {
        int width, height;
        bool resized;
    };
    // 65535 is the last side allowed, in either direction. At that length the scale is about
    // 240/65535, which leaves the 2-pixel side far less than one pixel, and an image must come out
    // all the same.
    const Case cases[] = {{2, 65535, true}, {65535, 2, true}, {2, 65536, false}, {65536, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto resized = resize_cover(to_png(solid_image(c.width, c.height, {10, 20, 30})), kBoxW, kBoxH);
        EXPECT_EQ(resized.has_value(), c.resized);
    }
}

TEST(ResizeCover, TruncatedImagesGiveNothing) {
    const Bytes large = to_jpeg(gradient_image(1200, 1800));
    // Fits the box and would be passed on as it is, so its refusal shows that even such an image
    // is decoded to the end first.
    const Bytes small = to_jpeg(gradient_image(150, 200));
    const Bytes png = to_png(gradient_image(600, 800));
    for (const Bytes& whole : {large, small, png}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
        EXPECT_FALSE(resize_cover(cut, kBoxW, kBoxH)) << "of " << whole.size() << " bytes";
    }
}

TEST(ResizeCover, LeavesOtherLibvipsLoadersBlocked) {
    ASSERT_TRUE(image_codec_ready());
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    // Without a free function the blob only borrows the string's memory, so svg must outlive it
    // and releasing the blob leaves the string alone.
    VipsBlob* blob = vips_blob_new(nullptr, svg.data(), svg.size());
    EXPECT_THROW(VImage::svgload_buffer(blob), vips::VError);
    const Bytes bmp = solid_bmp(4, 4, 1, 2, 3);
    VipsBlob* bmp_blob = vips_blob_new(nullptr, bmp.data(), bmp.size());
    // BMP is a cover format, yet this loader stays blocked for it: resize_cover reads BMP covers
    // without having it open.
    EXPECT_THROW(VImage::magickload_buffer(bmp_blob), vips::VError);
    // EXPECT_THROW does not leave the test when it fails, so the references taken above are given
    // back either way.
    vips_area_unref(VIPS_AREA(blob));
    vips_area_unref(VIPS_AREA(bmp_blob));
    // libvips collects messages in one buffer for the whole process; the two expected failures
    // must not linger there for later tests.
    vips_error_clear();
}

}  // namespace
}  // namespace shelvix::covers
