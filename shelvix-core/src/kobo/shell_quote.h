#pragma once
// Values in the shell commands sent to the reader. Every one of them (paths,
// titles) comes from a library or the reader's own listing, and any of
// them may hold quotes, "$(", back-quotes or new lines.

#include <string>
#include <string_view>

namespace shelvix::kobo {

// The text with each apostrophe written as '\'' and nothing else changed:
// between two apostrophes it is one word that the shell expands nothing in.
std::string shell_quote(std::string_view text);

// The text as one quoted shell word, the apostrophes around it included.
std::string shell_word(std::string_view text);

}  // namespace shelvix::kobo
