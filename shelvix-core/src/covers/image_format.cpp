/*
 * Compares the first bytes with known signatures in turn and returns the first match. At most
 * twelve bytes are looked at, so a match does not show that the rest decodes.
 */
#include "covers/image_format.h"

#include <algorithm>
#include <string_view>

namespace shelvix::covers {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin() + at,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return ImageFormat::Jpeg;
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::Png;
    if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return ImageFormat::Gif;
    // RIFF is a container for other formats too; its size field fills bytes 4 to 7, so the name is
    // checked at offset 8.
    if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return ImageFormat::Webp;
    if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv)) return ImageFormat::Tiff;
    if (starts_with(bytes, "BM"sv)) return ImageFormat::Bmp;
    // The sv suffix keeps the zero bytes. As a plain C string this prefix would be empty and match
    // every input.
    if (starts_with(bytes, "\0\0\1\0"sv)) return ImageFormat::Ico;
    return std::nullopt;
}

}  // namespace shelvix::covers
