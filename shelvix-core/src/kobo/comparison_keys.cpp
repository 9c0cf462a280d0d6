/*
 * Reduces titles and author names to plain keys that can be compared. A title has its accents
 * folded, then its articles stripped, and only then loses punctuation and spaces, because articles
 * are recognised by the very commas and spaces that the last step drops. Authors are cut to a
 * surname before the same reduction, and the digit test works on finished keys.
 */
#include "kobo/comparison_keys.h"

#include <array>

#include "common/ascii.h"
#include "common/utf8.h"
#include "kobo/char_maps.h"
#include "kobo/reader_naming.h"
#include "kobo/unicode_classes.h"

namespace shelvix::kobo {
namespace {

std::u32string numbers_of(std::string_view key) {
    std::u32string numbers;
    for (char32_t c : utf8::code_points(key)) {
        if (is_numeric(c)) numbers.push_back(c);
    }
    return numbers;
}

}  // namespace

std::string comparison_key(std::string_view text) {
    std::string key;
    for (char32_t c : utf8::code_points(fold_accents(text))) {
        if (!is_alphanumeric(c)) continue;
        // Folding ran first, so É arrives as E and becomes e; a letter left unfolded, such as Æ,
        // keeps its case.
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        utf8::append_code_point(key, c);
    }
    return key;
}

std::string strip_articles(std::string_view text) {
    if (text.empty()) return {};
    constexpr std::array<std::string_view, 3> kSuffixes = {", the", ", an", ", a"};
    for (const std::string_view suffix : kSuffixes) {
        if (text.size() > suffix.size() && ascii::ends_with_ignoring_case(text, suffix)) {
            text = utf8::trim(text.substr(0, text.size() - suffix.size()));
            if (text.empty()) return {};
            break;
        }
    }
    constexpr std::array<std::string_view, 3> kPrefixes = {"the ", "an ", "a "};
    for (const std::string_view prefix : kPrefixes) {
        if (text.size() > prefix.size() && ascii::starts_with_ignoring_case(text, prefix)) {
            text = utf8::trim(text.substr(prefix.size()));
            break;
        }
    }
    return std::string(text);
}

// Folded before the articles are looked for, so "À la carte" becomes "A la carte", loses its "A "
// and gives "lacarte".
std::string title_key(std::string_view title) { return comparison_key(strip_articles(fold_accents(title))); }

std::optional<std::string> main_title_key(std::string_view title) {
    const std::string folded = fold_accents(title);
    const std::size_t colon = folded.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Trimmed, so that "Hobbit, The : Notes" loses its article as "Hobbit, The"
    // does.
    return comparison_key(strip_articles(utf8::trim(std::string_view(folded).substr(0, colon))));
}

std::string author_key(std::string_view primary, std::string_view fallback) {
    std::string_view name = utf8::trim(primary);
    if (name.empty()) name = utf8::trim(fallback);
    return comparison_key(open::author_surname(name));
}

// Digits are compared in order, without their places: "saga1part2" and "saga12" both give "12" and
// count as equal, while "vol01" and "vol1" differ.
bool differs_in_a_digit(std::string_view wanted_key, std::string_view candidate_key) {
    return numbers_of(wanted_key) != numbers_of(candidate_key);
}

}  // namespace shelvix::kobo
