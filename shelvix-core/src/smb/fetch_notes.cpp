/*
 * Publishes a running fetch's figures into the sink shared with its caller, so a snapshot taken
 * midway shows what is known so far. The notes overwrite their fields rather than add to them, and
 * the fields of one call change together under the sink's lock. read_stats goes the other way,
 * from sink to record.
 */
#include "smb/fetch_notes.h"

namespace shelvix::smb {

void note_connection(const FetchSinkPtr& sink, bool pooled, std::uint64_t connect_ms, std::uint32_t evict_n) {
    if (!sink) return;
    sink->update([&](FetchStats& stats) {
        stats.pooled = pooled;
        stats.connect_ms = connect_ms;
        stats.evict_n = evict_n;
    });
}

void note_read(const FetchSinkPtr& sink, std::uint64_t read_ms, std::uint64_t bytes) {
    if (!sink) return;
    sink->update([&](FetchStats& stats) {
        stats.read_ms = read_ms;
        stats.bytes = bytes;
    });
}

// Leaves evict_n as it stands, so evictions noted for an earlier connection survive its
// replacement.
void note_fresh_connection(const FetchSinkPtr& sink, bool pooled, std::uint64_t connect_ms) {
    if (!sink) return;
    sink->update([&](FetchStats& stats) {
        stats.pooled = pooled;
        stats.connect_ms = connect_ms;
    });
}

void note_read_time(const FetchSinkPtr& sink, std::uint64_t read_ms) {
    if (!sink) return;
    sink->update([&](FetchStats& stats) { stats.read_ms = read_ms; });
}

void note_chunks(const FetchSinkPtr& sink, std::uint64_t chunks_done, std::uint64_t chunks_total) {
    if (!sink) return;
    sink->update([&](FetchStats& stats) {
        stats.chunks_done = chunks_done;
        stats.chunks_total = chunks_total;
    });
}

void read_stats(const FetchSinkPtr& sink, FetchStats& own) {
    if (!sink) return;
    // One snapshot serves both counters, so they belong to the same moment.
    const FetchStats seen = sink->snapshot();
    own.chunks_done = seen.chunks_done;
    own.chunks_total = seen.chunks_total;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    // A negative difference cast to unsigned would become a huge figure.
    if (end <= start) return 0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    // Cuts rather than rounds: 1,999,999 ns gives 1.
    return static_cast<std::uint64_t>(nanos / 1'000'000);
}

}  // namespace shelvix::smb
