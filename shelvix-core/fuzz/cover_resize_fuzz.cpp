// A cover's bytes through the resize entry: the format allowlist, libvips'
// loaders, our BMP and ICO decoding, scaling and the JPEG encoder.

#include "covers/resize_cover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The box follows the input's length, so the same image is met both
    // fitting and needing to shrink.
    const auto side = static_cast<std::uint32_t>(4 + size % 29);
    (void)shelvix::covers::resize_cover(shelvix::Bytes(data, data + size), side, side + side / 2);
    return 0;
}
