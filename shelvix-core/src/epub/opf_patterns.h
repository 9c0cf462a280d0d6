#pragma once
// Matching the fixed package-document patterns without a regex engine:
// std::regex recurses per character and can exhaust the stack on a large OPF.
// The result is the one a backtracking engine gives: the leftmost start, and
// there each [^>]* as long as the rest of the pattern still allows.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "epub/epub.h"

namespace shelvix::epub {

struct PatternMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::array<std::string_view, 2> groups;  // views into the searched text
};

// The pattern's successive non-overlapping matches in text, each search
// starting where the previous match ended (as std::sregex_iterator does).
// Runs in time about linear in the text's length.
class PatternSearch {
public:
    PatternSearch(Pattern pattern, std::string_view text);
    std::optional<PatternMatch> next();

    // One literal of the pattern; capture means ([^"]+)" follows it and
    // gap_before means [^>]* comes before it.
    struct Step {
        std::string_view literal;
        bool gap_before;
        bool capture;
    };

private:
    bool match_steps(std::size_t step, std::size_t pos, PatternMatch& match);
    std::size_t step_end(const Step& step, std::size_t at, std::string_view* group) const;
    std::size_t region_end(std::size_t pos);
    std::size_t last_step_start(std::size_t low, std::size_t region_end);

    std::span<const Step> steps_;
    std::string_view text_;
    std::size_t next_from_ = 0;
    std::size_t last_quote_;

    // The first '>' at or after any position in [gt_from_, gt_at_].
    std::size_t gt_from_ = 1;
    std::size_t gt_at_ = 0;

    // The last step's rightmost viable start before last_region_, searched
    // down to last_low_ so far.
    std::size_t last_region_;
    std::size_t last_low_ = 0;
    std::size_t last_best_;
};

}  // namespace shelvix::epub
