/*
 * Decodes, checks, cuts and encodes UTF-8. Nearly everything rests on decode, which accepts one
 * well-formed sequence or nothing; the functions that walk through text they cannot decode step
 * over one byte and go on, so they reach the end on any input. Results of type string_view point
 * into the caller's text and are valid only as long as it is.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace shelvix::utf8 {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed sequence at the start of text; nothing when ill-formed.
std::optional<Decoded> decode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};

    std::size_t length;
    char32_t code_point;
    char32_t minimum;
    // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so they
    // are refused along with stray continuation bytes. minimum is the smallest value that needs
    // this length.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // Catches the overlong forms that the lead byte does not show, such as E0 80 80, and values
    // such as F4 90 80 80, which would be U+110000.
    if (code_point < minimum || code_point > 0x10FFFF) return std::nullopt;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return std::nullopt;
    return Decoded{code_point, length};
}

// The length of the white-space code point that ends text, or 0.
std::size_t trailing_white_space(std::string_view text) {
    std::size_t start = text.size();
    // Steps back over continuation bytes to a possible lead byte; a sequence has at most four
    // bytes.
    for (int back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) break;
    }
    auto decoded = decode(text.substr(start));
    // The sequence must end exactly where the text does. In "a" followed by a stray 0x85, the
    // decoded "a" ends one byte early, so the result is 0.
    if (decoded && start + decoded->length == text.size() && is_white_space(decoded->code_point)) {
        return decoded->length;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_valid(std::string_view text) {
    while (!text.empty()) {
        // Library text is mostly ASCII: eight such bytes are passed at once.
        std::uint64_t word;
        if (text.size() >= sizeof word) {
            std::memcpy(&word, text.data(), sizeof word);
            // The top bit of each byte is tested, so the byte order of the machine does not
            // matter. One set bit sends the text to decode, which takes a single sequence before
            // the fast path is tried again.
            if ((word & 0x8080808080808080u) == 0) {
                text.remove_prefix(sizeof word);
                continue;
            }
        }
        auto decoded = decode(text);
        if (!decoded) return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (auto decoded = decode(text)) {
            out.append(text.substr(0, decoded->length));
            text.remove_prefix(decoded->length);
        } else {
            // One replacement per byte: E2 82 before an "a" becomes two U+FFFD. Each takes three
            // bytes, so the result may outgrow the reserved size.
            out.append("\xEF\xBF\xBD");
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < max_chars; ++count) {
        auto decoded = decode(text.substr(end));
        // end moves by whole sequences, so the cut never falls inside a character.
        end += decoded ? decoded->length : 1;
    }
    return std::string(text.substr(0, end));
}

std::size_t leading_white_space(std::string_view text) {
    const auto decoded = decode(text);
    return decoded && is_white_space(decoded->code_point) ? decoded->length : 0;
}

std::string_view trim(std::string_view text) {
    while (auto decoded = decode(text)) {
        if (!is_white_space(decoded->code_point)) break;
        text.remove_prefix(decoded->length);
    }
    while (std::size_t length = trailing_white_space(text)) text.remove_suffix(length);
    return text;
}

std::string shorten(std::string_view text, std::size_t max_chars) {
    std::string cut = truncate_chars(text, max_chars);
    // The ellipsis comes on top of max_chars: "abcdef" with 3 gives "abc…", four code points.
    if (cut.size() < text.size()) cut += "\u2026";
    return cut;
}

std::vector<std::string> trimmed_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // trim also takes off the carriage return of a CRLF line end.
        const std::string_view line = trim(text.substr(0, end));
        if (!line.empty()) lines.emplace_back(line);
        // Needed before the step below: npos + 1 is 0, so nothing would be removed and the loop
        // would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto decoded = decode(text.substr(at));
        const std::size_t length = decoded ? decoded->length : 1;
        if (decoded && is_white_space(decoded->code_point)) {
            // No piece lies between two adjacent spaces: in "a  b" the second space is at
            // piece_start, so only "a" and "b" come out.
            if (at > piece_start) pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = at + length;
        }
        at += length;
    }
    if (text.size() > piece_start) pieces.push_back(text.substr(piece_start));
    return pieces;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = decode(text);
        out.push_back(decoded ? decoded->code_point : U'\uFFFD');
        text.remove_prefix(decoded ? decoded->length : 1);
    }
    return out;
}

void append_code_point(std::string& out, char32_t c) {
    // Replaced up front, so that the branches below write only well-formed sequences.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // The lead byte takes the top four bits and the others six each: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) append_code_point(out, c);
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    while (!text.empty()) {
        const auto decoded = decode(text);
        // The condition covers both tests: U+1F600 counts 2, while an undecodable byte counts 1.
        units += decoded && decoded->code_point > 0xFFFF ? 2 : 1;
        text.remove_prefix(decoded ? decoded->length : 1);
    }
    return units;
}

}  // namespace shelvix::utf8
