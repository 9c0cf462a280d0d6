/*
 * Decodes a cover, asks fit_cover for the target size, and either hands the input back or scales
 * and encodes it. Large JPEGs are opened a second time at a reduced size, then every image goes
 * through the same steps: 8-bit grey or RGB, resize, JPEG. libvips evaluates lazily, so a decoding
 * error may surface as late as the encoding; the try block in resize_cover therefore spans the
 * whole path.
 */
#include "covers/resize_cover.h"

#include <algorithm>
#include <memory>

#include "covers/cover_fit.h"
#include "covers/image_decoder.h"

namespace shelvix::covers {
namespace {

using vips::VImage;

// JPEGs decode at a power-of-two fraction of their size for almost nothing,
// but only down to twice the final size, so Lanczos still does the last step.
int jpeg_shrink_for(PixelSize image, PixelSize scaled) {
    // The side that shrinks least decides, so neither side falls below its final size.
    const double factor = std::min(static_cast<double>(image.width) / scaled.width,
                                   static_cast<double>(image.height) / scaled.height);
    if (factor >= 16) return 8;
    // For example, 1600x2400 down to 200x300 has factor 8 and is decoded at a quarter, 400x600,
    // which leaves a halving for the resize.
    if (factor >= 8) return 4;
    if (factor >= 4) return 2;
    return 1;
}

bool is_colour_space_to_convert(VipsInterpretation space) {
    switch (space) {
        case VIPS_INTERPRETATION_RGB16:
        case VIPS_INTERPRETATION_GREY16:
        case VIPS_INTERPRETATION_CMYK:
        case VIPS_INTERPRETATION_LAB:
        case VIPS_INTERPRETATION_LABQ:
        case VIPS_INTERPRETATION_LABS:
        case VIPS_INTERPRETATION_LCH:
        case VIPS_INTERPRETATION_CMC:
        case VIPS_INTERPRETATION_XYZ:
        case VIPS_INTERPRETATION_YXY:
        case VIPS_INTERPRETATION_HSV:
        case VIPS_INTERPRETATION_scRGB:
            return true;
        default:
            return false;
    }
}

// 8-bit grey or 8-bit RGB, what a JPEG holds. Alpha is dropped, not blended
// into a background.
VImage to_encodable(VImage image) {
    const VipsInterpretation space = image.interpretation();
    // This must come before the bands are cut: CMYK has four, and the cut would otherwise keep C,
    // M and Y as if they were RGB.
    if (is_colour_space_to_convert(space) && vips_colourspace_issupported(image.get_image())) {
        const bool grey = space == VIPS_INTERPRETATION_GREY16 || image.bands() < 3;
        image = image.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        // Float samples are taken to run from 0 to 1, so 0.5 becomes 127.5 before the cast.
        if (vips_band_format_isfloat(image.format())) image = image.linear(255.0, 0.0);
        // With shift, integers keep their high bits: 0x8000 in 16 bits becomes 0x80. Without it,
        // values above 255 would be clipped to white.
        image = image.cast(VIPS_FORMAT_UCHAR,
                           VImage::option()->set("shift", vips_band_format_isint(image.format()) != 0));
    }
    // From here the band count alone decides: one is grey, two is grey with alpha, and of four or
    // more the first three are kept.
    const bool grey = image.bands() < 3;
    if (image.bands() == 2) image = image.extract_band(0);
    if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
    // Changes only the colour space label, not the samples, so that it agrees with the bands that
    // are left.
    return image.copy(
        VImage::option()->set("interpretation", grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

Bytes encode_jpeg(const VImage& image) {
    VipsBlob* blob = image.jpegsave_buffer(VImage::option()->set("Q", 75)->set("strip", true));
    // The blob's reference belongs to this function. The guard releases it on return, also when
    // copying the data into Bytes throws.
    const std::unique_ptr<VipsArea, decltype(&vips_area_unref)> owned(VIPS_AREA(blob), vips_area_unref);
    std::size_t size = 0;
    const auto* data = static_cast<const std::uint8_t*>(
        vips_area_get_data(VIPS_AREA(blob), &size, nullptr, nullptr, nullptr));
    return Bytes(data, data + size);
}

std::optional<Bytes> shrink(const Bytes& bytes, OpenedImage opened, PixelSize scaled) {
    const PixelSize full{static_cast<std::uint32_t>(opened.image.width()),
                         static_cast<std::uint32_t>(opened.image.height())};
    if (opened.format == ImageFormat::Jpeg) {
        if (const int factor = jpeg_shrink_for(full, scaled); factor > 1) {
            // Decodes again from the original bytes; the full-size image is replaced by the
            // smaller one.
            auto smaller = open_image(bytes, factor);
            if (!smaller) return std::nullopt;
            opened = std::move(*smaller);
        }
    }
    VImage image = to_encodable(opened.image);
    if (image.width() != static_cast<int>(scaled.width) ||
        image.height() != static_cast<int>(scaled.height)) {
        // The two scales are worked out apart from the size actually decoded, since a reduced
        // decode rounds its sides and may be slightly off the original ratio.
        image = image.resize(static_cast<double>(scaled.width) / image.width(),
                             VImage::option()
                                 ->set("vscale", static_cast<double>(scaled.height) / image.height())
                                 ->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    // The resize rounds too; a result that misses the target size is refused.
    if (image.width() != static_cast<int>(scaled.width) ||
        image.height() != static_cast<int>(scaled.height)) {
        return std::nullopt;
    }
    return encode_jpeg(image);
}

}  // namespace

std::optional<Bytes> resize_cover(Bytes bytes, std::uint32_t max_w, std::uint32_t max_h) {
    try {
        auto opened = open_image(bytes);
        if (!opened) return std::nullopt;
        const PixelSize size{static_cast<std::uint32_t>(opened->image.width()),
                             static_cast<std::uint32_t>(opened->image.height())};
        const auto fit = fit_cover(size, {max_w, max_h});
        if (!fit) return std::nullopt;
        if (fit->fits) {
            opened->image.avg();  // reads every pixel: a damaged image is refused here too
            return bytes;  // moved: a parameter
        }
        return shrink(bytes, std::move(*opened), fit->scaled);
    } catch (const vips::VError&) {
        // libvips collects its messages in a buffer that would otherwise keep this one and add it
        // to later errors.
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace shelvix::covers
