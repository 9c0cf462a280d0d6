/*
 * Encodes the bytes as one padded text and then cuts that text into lines, so padding can stand at
 * the end of the last line and nowhere else. Empty input gives no lines.
 */
#include "kobo/sync/base64_lines.h"

#include <algorithm>

namespace shelvix::kobo::sync {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encoded(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) text += kAlphabet[(group >> shift) & 0x3f];
    }
    const std::size_t left = bytes.size() - i;
    if (left == 0) return text;
    // The missing bytes count as zero bits: the single byte 0x4D becomes 0x4D0000, whose first two
    // sextets, 19 and 16, give "TQ==".
    std::uint32_t group = bytes[i] << 16;
    if (left == 2) group |= bytes[i + 1] << 8;
    text += kAlphabet[(group >> 18) & 0x3f];
    text += kAlphabet[(group >> 12) & 0x3f];
    text += left == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    text += '=';
    return text;
}

}  // namespace

std::vector<std::string> base64_encode(std::span<const std::uint8_t> bytes) {
    const std::string text = encoded(bytes);
    std::vector<std::string> lines;
    lines.reserve(text.size() / kBase64LineLength + 1);
    for (std::size_t at = 0; at < text.size(); at += kBase64LineLength) {
        lines.push_back(text.substr(at, std::min(kBase64LineLength, text.size() - at)));
    }
    return lines;
}

}  // namespace shelvix::kobo::sync
