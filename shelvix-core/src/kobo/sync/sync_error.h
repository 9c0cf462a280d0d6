#pragma once
// Why a copy of a book to the reader stopped, and the text the user reads.

#include <string>

#include "kobo/outcome.h"

namespace shelvix::kobo::sync {

struct SyncError {
    enum Kind { NoEpub, EmptyEpub, StorageFull, AppearedSince, Other };

    Kind kind = Other;
    std::string text;  // Other only: what the failed step reported

    static SyncError other(std::string text) { return {Other, std::move(text)}; }
    bool operator==(const SyncError&) const = default;
};

// The user's message; for Other "Sync failed: " and the text's first 300
// characters.
std::string sync_error_message(const SyncError& error);

// Every stopped copy answers Failed with code 1.
KoboOutcome failed_outcome(const SyncError& error);

}  // namespace shelvix::kobo::sync
