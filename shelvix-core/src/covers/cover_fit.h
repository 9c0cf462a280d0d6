#pragma once
// How large a cover comes out in a box: the sizes the GUI's tiles depend on.

#include <cstdint>
#include <optional>

namespace shelvix::covers {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct CoverFit {
    bool fits = false;  // already inside the box: passed on as it came
    PixelSize target;   // the box shrunk to the image's scale
    PixelSize scaled;   // the image's new size, inside target and in proportion
};

// Nothing when a side of the image or of the box is 0. The scale is computed
// in single precision and the final proportions in double precision, so that
// every tile gets the same size the GUI was laid out for.
std::optional<CoverFit> fit_cover(PixelSize image, PixelSize box);

}  // namespace shelvix::covers
