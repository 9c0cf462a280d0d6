#pragma once
// ASCII-only case and character tests, for names and protocol words: a
// locale's idea of letters would change bytes of UTF-8 text.

#include <string>
#include <string_view>

namespace shelvix::ascii {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

inline bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace shelvix::ascii
