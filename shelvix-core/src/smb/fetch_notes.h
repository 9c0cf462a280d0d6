#pragma once
// The writes of a whole-file fetch into its caller's FetchSink. Each takes
// the sink's lock for a few stores only; an absent sink is left alone, so a
// caller that wants no figures passes none.

#include <chrono>
#include <cstdint>

#include "smb/fetch_stats.h"

namespace shelvix::smb {

void note_connection(const FetchSinkPtr& sink, bool pooled, std::uint64_t connect_ms, std::uint32_t evict_n);
void note_read(const FetchSinkPtr& sink, std::uint64_t read_ms, std::uint64_t bytes);
void note_fresh_connection(const FetchSinkPtr& sink, bool pooled, std::uint64_t connect_ms);
void note_read_time(const FetchSinkPtr& sink, std::uint64_t read_ms);
void note_chunks(const FetchSinkPtr& sink, std::uint64_t chunks_done, std::uint64_t chunks_total);

// Copies the chunk counters, which only the read writes (into the sink),
// into the fetch's own record.
void read_stats(const FetchSinkPtr& sink, FetchStats& own);

// Whole milliseconds from start to end on the monotonic clock; 0 when end
// comes first.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

}  // namespace shelvix::smb
