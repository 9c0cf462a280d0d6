#pragma once
// How titles and authors are compared: through keys that ignore ASCII case,
// the folded accents, English articles, punctuation and spacing, so that a
// file name made safe for the reader still matches the library's title.

#include <optional>
#include <string>
#include <string_view>

namespace shelvix::kobo {

// Accents folded, A to Z as a to z, and only the letters and numbers kept:
// "Les Misérables" gives "lesmiserables".
std::string comparison_key(std::string_view text);

// Without one trailing ", the" / ", an" / ", a" and one leading "the " /
// "an " / "a " (any ASCII case): "The Hobbit, The" gives "Hobbit". An article
// alone stays.
std::string strip_articles(std::string_view text);

// The key of a whole title, its articles stripped.
std::string title_key(std::string_view title);

// The key of the part before the first ":", for a title with a subtitle;
// nothing for a title without ":".
std::optional<std::string> main_title_key(std::string_view title);

// The key of the surname of primary, or of fallback when primary is blank.
std::string author_key(std::string_view primary, std::string_view fallback);

// Whether the numbers in two keys differ: "sagavol1" and "sagavol2" do. Such
// titles are close in spelling but name different volumes.
bool differs_in_a_digit(std::string_view wanted_key, std::string_view candidate_key);

}  // namespace shelvix::kobo
