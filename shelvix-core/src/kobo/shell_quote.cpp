/*
 * Makes text literal for the shell: each apostrophe closes the quotes, adds an escaped apostrophe
 * and opens them again.
 */
#include "kobo/shell_quote.h"

namespace shelvix::kobo {

std::string shell_quote(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted;
}

std::string shell_word(std::string_view text) { return "'" + shell_quote(text) + "'"; }

}  // namespace shelvix::kobo
