#include "covers/image_decoder.h"

#include <glib.h>
#include <vips/vector.h>

#include <mutex>

#include "covers/bmp_decoder.h"
#include "covers/decode_limits.h"

namespace shelvix::covers {
namespace {

using vips::VImage;

void drop_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool start_codec() {
    if (VIPS_INIT("shelvix")) return false;
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
                               "VipsForeignLoadWebp", "VipsForeignLoadTiff"}) {
        vips_operation_block_set(loader, FALSE);
    }
    // Every cover is new bytes: a cache of operations only holds memory.
    vips_cache_set_max(0);
    // One worker per image. With more, on a busy machine a truncated image's
    // read error now and then never reached the save, and the cover came out
    // with grey rows. Covers are small, and their callers resize many at once.
    vips_concurrency_set(1);
    // No run-time generated vector code: liborc frees it racily when several
    // threads drop resize pipelines at once (a crash seen under parallel
    // cover fetches). The plain C paths are fast enough for cover sizes.
    vips_vector_set_enabled(FALSE);
    // A damaged cover is no cover, not a line on stderr.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      drop_message, nullptr);
    return true;
}

// The loaders keep their own reference to the blob; the bytes stay the caller's.
class BorrowedBlob {
public:
    explicit BorrowedBlob(std::span<const std::uint8_t> bytes)
        : blob_(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
    ~BorrowedBlob() { vips_area_unref(VIPS_AREA(blob_)); }
    BorrowedBlob(const BorrowedBlob&) = delete;
    BorrowedBlob& operator=(const BorrowedBlob&) = delete;
    VipsBlob* get() const { return blob_; }

private:
    VipsBlob* blob_;
};

VImage load(ImageFormat format, std::span<const std::uint8_t> bytes, int jpeg_shrink) {
    const BorrowedBlob blob(bytes);
    auto options =
        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    switch (format) {
        case ImageFormat::Jpeg:
            return VImage::jpegload_buffer(blob.get(), options->set("shrink", jpeg_shrink));
        case ImageFormat::Png:
            return VImage::pngload_buffer(blob.get(), options);
        case ImageFormat::Gif:
            return VImage::gifload_buffer(blob.get(), options);
        case ImageFormat::Webp:
            return VImage::webpload_buffer(blob.get(), options);
        case ImageFormat::Tiff:
            return VImage::tiffload_buffer(blob.get(), options);
        default:
            break;
    }
    delete options;
    throw vips::VError("no loader for this format");
}

std::uint64_t declared_bytes(const VImage& image) {
    return static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) *
           static_cast<std::uint64_t>(image.bands()) * vips_format_sizeof(image.format());
}

std::optional<OpenedImage> from_pixels(ImageFormat format, std::optional<RgbImage> rgb) {
    if (!rgb) return std::nullopt;
    OpenedImage opened{format, std::move(rgb->pixels), VImage()};
    opened.image =
        VImage::new_from_memory(opened.decoded.data(), opened.decoded.size(), static_cast<int>(rgb->width),
                                static_cast<int>(rgb->height), 3, VIPS_FORMAT_UCHAR);
    return opened;
}

}  // namespace

bool image_codec_ready() {
    static const bool ready = start_codec();
    return ready;
}

namespace {

// libvips' start-up sets an environment variable (its install prefix) with
// setenv, which frees the old environment under any thread reading it: a
// cover lookup reading an EPUB (libarchive's time conversion reads TZ) crashed
// that way while another lookup started the codec. Started at load time,
// before the program has threads.
const bool codec_started_at_load = image_codec_ready();

}  // namespace

std::optional<OpenedImage> open_image(std::span<const std::uint8_t> bytes, int jpeg_shrink) {
    if (!image_codec_ready()) return std::nullopt;
    auto format = sniff_image_format(bytes);
    if (!format) return std::nullopt;
    if (*format == ImageFormat::Bmp) return from_pixels(*format, decode_bmp(bytes));
    if (*format == ImageFormat::Ico) {
        const auto icon = largest_icon(bytes);
        if (!icon) return std::nullopt;
        if (sniff_image_format(*icon) != ImageFormat::Png)
            return from_pixels(*format, decode_icon_bitmap(*icon));
        bytes = *icon;  // a PNG inside the icon file
        format = ImageFormat::Png;
    }
    try {
        OpenedImage opened{*format, {}, load(*format, bytes, jpeg_shrink)};
        if (declared_bytes(opened.image) > kMaxDecodedBytes) return std::nullopt;
        if (static_cast<std::uint64_t>(opened.image.width()) > kMaxImageSide ||
            static_cast<std::uint64_t>(opened.image.height()) > kMaxImageSide) {
            return std::nullopt;
        }
        return opened;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace shelvix::covers
