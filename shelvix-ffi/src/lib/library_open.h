#pragma once
// Opening the library for one query call: recently loaded bytes when there
// are some, else a load under its time limit with one more attempt after a
// time-out.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/async.h"
#include "common/expected.h"
#include "common/json_text.h"
#include "db/library_spec.h"
#include "db/load.h"
#include "db/sqlite.h"
#include "smb/fetch_stats.h"

namespace shelvix::ffi {

struct OpenLibrary {
    db::Connection connection;
    db::LibrarySpec library;
};

// The in-memory database and the library it came from, or the message for the user.
Expected<OpenLibrary, std::string> open_library_cached(const Json& config);

struct LoadOutcome {
    Expected<db::LoadedLibrary, std::string> outcome;
    smb::FetchStats stats;
    std::uint64_t elapsed_ms = 0;
};

// One load attempt under the attempt limit.
Task<LoadOutcome> timed_load(db::LibrarySpec library, bool fresh);

// The message for a load that ran out of time twice.
std::string diag_message(bool diag, std::uint64_t fetch1_ms, std::uint64_t fetch2_ms,
                         const smb::FetchStats& second);

inline constexpr auto kDefaultAttemptLimit = std::chrono::seconds(30);
std::chrono::milliseconds attempt_limit();
// For tests, which cannot wait 30 s for a load to run out of time.
void set_attempt_limit_for_tests(std::chrono::milliseconds limit);

std::uint64_t whole_ms(std::chrono::steady_clock::duration duration);

}  // namespace shelvix::ffi
