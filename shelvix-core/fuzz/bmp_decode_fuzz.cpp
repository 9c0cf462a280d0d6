// Our own BMP and ICO decoding, which libvips leaves to ImageMagick.

#include <cstdlib>

#include "covers/bmp_decoder.h"

namespace {

void check(const std::optional<shelvix::covers::RgbImage>& image) {
    // Three bytes per pixel with no row padding: a 2 by 3 image must hold exactly 18. Starting
    // from std::size_t keeps the product in that width.
    if (image && image->pixels.size() != std::size_t{image->width} * image->height * 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shelvix::covers;
    const std::span<const std::uint8_t> bytes(data, size);
    check(decode_bmp(bytes));
    if (const auto icon = largest_icon(bytes)) {
        // The icon must be a view lying wholly inside the input.
        if (icon->data() < data || icon->data() + icon->size() > data + size) std::abort();
        check(decode_icon_bitmap(*icon));
    }
    return 0;
}
