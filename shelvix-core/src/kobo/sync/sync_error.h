#pragma once
// Why a copy of a book to the reader stopped, and the text the user reads.

#include <string>

#include "kobo/outcome.h"

namespace shelvix::kobo::sync {

struct SyncError {
    enum Kind {
        NoEpub,
        EmptyEpub,
        StorageFull,
        AppearedSince,
        Other,
        // Another process's copy of the same book holds the book's part file.
        CopyRunning,
        // The reader's host key was refused: the runner's text names the key
        // record and is shown whole.
        HostKeyRefused,
    };

    Kind kind = Other;
    std::string text;  // Other and HostKeyRefused: what the failed step reported

    static SyncError other(std::string text) { return {Other, std::move(text)}; }
    static SyncError host_key_refused(std::string text) { return {HostKeyRefused, std::move(text)}; }
    bool operator==(const SyncError&) const = default;
};

inline constexpr const char* kCopyRunningMessage =
    "Another copy of this book to the Kobo is running; try again once it has finished (a copy that was cut off "
    "gives way within a few minutes).";

// The user's message; for Other "Sync failed: " and the text's first 300
// characters, for HostKeyRefused "Sync failed: " and the whole text.
std::string sync_error_message(const SyncError& error);

// Every stopped copy answers Failed with code 1.
KoboOutcome failed_outcome(const SyncError& error);

}  // namespace shelvix::kobo::sync
