#pragma once
// Which of the reader's book files may be a library book, best first, when
// the book is not at the path this program would have copied it to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kobo/match_candidate.h"

namespace shelvix::kobo {

struct MatchResult {
    // By tier, then ".kepub.epub" before ".epub", then path in byte order.
    std::vector<MatchCandidate> candidates;
    // The one candidate that may be opened without asking: the first, when no
    // other shares its tier, it is not TitleOnly, and it is not a Fuzzy match
    // whose numbers differ from the wanted title's (another volume).
    std::optional<std::string> auto_path;
    bool author_matched = false;  // a first candidate that is not TitleOnly
    std::uint64_t books_checked = 0;  // every line given, book or not
};

// The reader's listing lines against the wanted title and author. Of the
// files with the same title and author keys, a ".kepub.epub" file hides the
// ".epub" ones.
MatchResult match_books(std::span<const std::string> lines, std::string_view title, std::string_view author);

}  // namespace shelvix::kobo
