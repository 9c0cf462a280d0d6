#pragma once
// What a look-up of a library book on the reader found, and its JSON form
// as the boundary answers it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json_text.h"
#include "kobo/match_candidate.h"

namespace shelvix::kobo::open {

struct Found {
    std::optional<std::string> auto_path;  // opened without asking, when set
    bool author_matched = false;
    std::uint64_t candidate_count = 0;  // lines of the list that was matched
    std::vector<MatchCandidate> candidates;
    bool operator==(const Found&) const = default;
};
struct Missing {
    std::string message;
    std::string predicted;  // where a copy would go
    std::int64_t size_bytes = -1;
    std::uint64_t candidate_count = 0;
    bool operator==(const Missing&) const = default;
};
struct LookupFailed {
    std::string message;
    std::int32_t code = 0;
    bool operator==(const LookupFailed&) const = default;
};
using Resolution = std::variant<Found, Missing, LookupFailed>;

// {"author_matched","auto","candidate_count","candidates","status":"found"},
// {"candidate_count","message","predicted","size_bytes","status":"missing"}
// or {"code","message","status":"failed"}.
Json resolution_to_json(const Resolution& resolution);

}  // namespace shelvix::kobo::open
