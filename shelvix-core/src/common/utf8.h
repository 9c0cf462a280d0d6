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

}  // namespace shelvix::utf8
