#pragma once
// The figures of the last library load made with "diag", for the GUI's log.

#include <cstdint>

#include "common/json_text.h"
#include "db/load.h"
#include "smb/fetch_stats.h"

namespace shelvix::ffi {

struct AttemptFigures {
    std::uint64_t attempts = 0;
    std::uint64_t fetch1_ms = 0;
    std::uint64_t fetch2_ms = 0;
    smb::FetchStats last;
    smb::FetchStats first;
    db::LoadFacts facts;
};

// "hit", "miss" or "n/a" (no connection was obtained).
const char* pooled_text(const smb::FetchStats& stats);

// A load's record, "open_ms" 0 and "bytes" from the last attempt's figures.
Json build_load_diagnostics(const AttemptFigures& figures);

// The record of a request served from the bytes cache.
Json hit_diagnostics(std::uint64_t bytes, std::uint64_t open_ms);

void set_last_diagnostics(Json record);

// Sets "query_ms" of the stored record, if there is one.
void add_query_ms(std::uint64_t query_ms);

// A copy of the stored record, or {} when there is none.
Json last_diagnostics();

}  // namespace shelvix::ffi
