#pragma once
// Opening a cover's bytes as an image whose pixels are decoded on demand.
// Covers come from libraries we may not control: only the formats of
// image_format.h are decoded, each by its own loader, and an image whose
// declared size is over the decode limits (bytes or side) is refused from its
// header.

#include <vips/vips8>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "covers/image_format.h"

namespace shelvix::covers {

struct OpenedImage {
    ImageFormat format;
    std::vector<std::uint8_t> decoded;  // the pixels behind image for formats decoded here
    vips::VImage image;                 // declared after decoded: released before it
};

// libvips started once for covers, with every loader blocked but those of the
// allowed formats; false when it cannot start.
bool image_codec_ready();

// Nothing for bytes that are not one of the allowed formats, whose header does
// not read, or that would decode larger than the limit. jpeg_shrink (1, 2, 4
// or 8) has a JPEG decoded at that fraction of its size. The pixels must stay
// alive, and unchanged, as long as the image is used; a truncated image fails
// when its pixels are read.
std::optional<OpenedImage> open_image(std::span<const std::uint8_t> bytes, int jpeg_shrink = 1);

}  // namespace shelvix::covers
