/*
 * Turns the outcome of a look-up into one JSON object, whose "status" tells which other fields it
 * carries.
 */
#include "kobo/open/resolution.h"

namespace shelvix::kobo::open {

Json resolution_to_json(const Resolution& resolution) {
    if (const auto* found = std::get_if<Found>(&resolution)) {
        // "auto" is present even without a path to open, then as null.
        return {{"author_matched", found->author_matched},
                {"auto", found->auto_path ? Json(*found->auto_path) : Json(nullptr)},
                {"candidate_count", found->candidate_count},
                {"candidates", candidates_to_json(found->candidates)},
                {"status", "found"}};
    }
    if (const auto* missing = std::get_if<Missing>(&resolution)) {
        return {{"candidate_count", missing->candidate_count},
                {"message", missing->message},
                {"predicted", missing->predicted},
                {"size_bytes", missing->size_bytes},
                {"status", "missing"}};
    }
    // Only LookupFailed is left after the two tests above. An alternative added to Resolution
    // needs its own test before this line, or std::get throws at run time.
    const auto& failed = std::get<LookupFailed>(resolution);
    return {{"code", failed.code}, {"message", failed.message}, {"status", "failed"}};
}

}  // namespace shelvix::kobo::open
