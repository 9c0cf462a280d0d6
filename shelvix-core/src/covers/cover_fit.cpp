/*
 * Shrinks an image's size to fit a box and never enlarges it. The box is first cut down to the
 * image's scale in whole pixels, then the image is scaled again to fit inside that.
 */
#include "covers/cover_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shelvix::covers {
namespace {

// A float truncated toward zero into 0..2^32-1, raised to 1 from 0.
std::uint32_t target_side(float side) {
    std::uint32_t whole = 0;
    // Converting a float outside the integer's range is undefined, so large values are capped
    // before the cast; NaN fails both tests and ends as 1.
    if (side >= 4294967296.0f)
        whole = std::numeric_limits<std::uint32_t>::max();
    else if (side > 0.0f)
        whole = static_cast<std::uint32_t>(side);
    return std::max<std::uint32_t>(whole, 1);
}

std::uint32_t scaled_side(std::uint32_t side, double ratio) {
    const double rounded = std::round(static_cast<double>(side) * ratio);
    if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(rounded), 1);
}

}  // namespace

std::optional<CoverFit> fit_cover(PixelSize image, PixelSize box) {
    if (image.width == 0 || image.height == 0 || box.width == 0 || box.height == 0) return std::nullopt;
    const float scale = std::min(static_cast<float>(box.width) / static_cast<float>(image.width),
                                 static_cast<float>(box.height) / static_cast<float>(image.height));
    if (scale >= 1.0f) return CoverFit{true, image, image};

    CoverFit fit;
    fit.target = {target_side(static_cast<float>(image.width) * scale),
                  target_side(static_cast<float>(image.height) * scale)};
    // Truncation can change the proportions, so the ratio is taken anew from the whole-pixel
    // target: 15 × 400 in a 100 × 100 box has scale 0.25, target 3 × 100, ratio 0.2 and scaled 3 ×
    // 80.
    const double ratio = std::min(static_cast<double>(fit.target.width) / image.width,
                                  static_cast<double>(fit.target.height) / image.height);
    fit.scaled = {scaled_side(image.width, ratio), scaled_side(image.height, ratio)};
    return fit;
}

}  // namespace shelvix::covers
