/*
 * Rewrites text one character at a time, either dropping accents from Latin letters or putting
 * underscores in place of reserved characters. Both functions share one decode, map and encode
 * path.
 */
#include "kobo/char_maps.h"

#include "common/utf8.h"

namespace shelvix::kobo {
namespace {

// Keeps case, so 0xC9 gives 'E' and 0xE9 gives 'e'. Characters outside the listed ranges pass
// through, the signs 0xD7 and 0xF7 among them.
char32_t folded(char32_t c) {
    if (c >= 0xC0 && c <= 0xC5) return 'A';
    if (c == 0xC7) return 'C';
    if (c >= 0xC8 && c <= 0xCB) return 'E';
    if (c >= 0xCC && c <= 0xCF) return 'I';
    if (c == 0xD1) return 'N';
    if (c >= 0xD2 && c <= 0xD6) return 'O';
    if (c >= 0xD9 && c <= 0xDC) return 'U';
    if (c >= 0xE0 && c <= 0xE5) return 'a';
    if (c == 0xE7) return 'c';
    if ((c >= 0xE8 && c <= 0xEB) || c == 0x153) return 'e';
    if (c >= 0xEC && c <= 0xEF) return 'i';
    if (c == 0xF1) return 'n';
    if (c >= 0xF2 && c <= 0xF6) return 'o';
    if (c >= 0xF9 && c <= 0xFC) return 'u';
    if (c == 0xFD || c == 0xFF) return 'y';
    return c;
}

bool is_reserved(char32_t c) {
    switch (c) {
        case '"': case '*': case '+': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return c <= 0x1F;
    }
}

// Maps whole code points, so multi-byte characters are not split.
template <typename Map>
std::string mapped(std::string_view text, Map map) {
    std::u32string chars = utf8::code_points(text);
    for (char32_t& c : chars) c = map(c);
    return utf8::encode(chars);
}

}  // namespace

std::string fold_accents(std::string_view text) { return mapped(text, folded); }

// Runs are not collapsed: "a::b" becomes "a__b".
std::string replace_reserved_chars(std::string_view text) {
    return mapped(text, [](char32_t c) { return is_reserved(c) ? char32_t{'_'} : c; });
}

}  // namespace shelvix::kobo
