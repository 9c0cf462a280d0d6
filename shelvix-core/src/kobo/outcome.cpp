/*
 * Flattens the two-way result of an action on the reader into JSON, where the status field tells
 * which other fields accompany it.
 */
#include "kobo/outcome.h"

namespace shelvix::kobo {

nlohmann::json outcome_to_json(const KoboOutcome& outcome) {
    if (const auto* opened = std::get_if<Opened>(&outcome)) {
        return {{"output", opened->output}, {"path", opened->path}, {"status", "opened"}};
    }
    const auto& failed = std::get<Failed>(outcome);
    return {{"code", failed.code}, {"message", failed.message}, {"status", "failed"}};
}

}  // namespace shelvix::kobo
