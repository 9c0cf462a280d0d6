#pragma once
// UTF-8 helpers for text that comes from libraries and platform messages.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shelvix::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitize(std::string_view text);

// The first max_chars code points of valid UTF-8 text (all of it when shorter).
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// For quoting a value in a message: the first max_chars code points of valid
// UTF-8 text followed by "…" when it was longer, else the whole text.
std::string shorten(std::string_view text, std::size_t max_chars);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim(std::string_view text);

// The lines of the text (split at line feeds) trimmed, blank ones left out.
std::vector<std::string> trimmed_lines(std::string_view text);

// The length in bytes of the white-space code point that begins text, or 0.
std::size_t leading_white_space(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text cut at every run of white space, without empty pieces: white space
// alone gives none. A byte of an ill-formed sequence counts as a character.
std::vector<std::string_view> split_at_white_space(std::string_view text);

// The code points of the text, each byte of an ill-formed sequence as U+FFFD.
std::u32string code_points(std::string_view text);

// The UTF-8 form of code points; a surrogate or a value past U+10FFFF is
// written as U+FFFD.
std::string encode(std::u32string_view code_points);
void append_code_point(std::string& out, char32_t code_point);

// The length in UTF-16 code units: one up to U+FFFF, two above (each byte of
// an ill-formed sequence counts as one, as U+FFFD would).
std::size_t utf16_length(std::string_view text);

}  // namespace shelvix::utf8
