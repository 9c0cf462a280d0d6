#pragma once
// One book file on the reader as a possible match for a library book: its
// title and author read back from the path, and their comparison keys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace shelvix::kobo {

// Best first; the order is the first sort key of the candidates.
enum class MatchTier {
    Exact,      // same title; same author, or no author wanted
    Fuzzy,      // same author, a title a few edits away
    TitleOnly,  // same title, another author
};

// "exact", "fuzzy", "title_only".
std::string_view tier_name(MatchTier tier);

struct MatchCandidate {
    std::string path;    // the listing line as given, untrimmed
    std::string title;   // from the file name, trimmed
    std::string author;  // from the file name, else from the folder name
    std::string author_key;
    std::string title_key;
    std::optional<std::string> main_title_key;  // only for a title with ":"
    bool is_kepub = false;
    MatchTier tier = MatchTier::Exact;
    bool operator==(const MatchCandidate&) const = default;
};

// The candidate that a path names, its tier left Exact; nothing for a hidden
// file, a name not ending in ".epub" (lower case) or a name without a title.
// "<folder>/<title> - <author>.kepub.epub" is the shape this program writes;
// the folder, when there is one, decides the author key.
std::optional<MatchCandidate> parse_book_path(std::string_view path);

// {"author", "path", "tier", "title"}: the keys and the kepub flag stay inside.
Json candidate_to_json(const MatchCandidate& candidate);
Json candidates_to_json(const std::vector<MatchCandidate>& candidates);

}  // namespace shelvix::kobo
