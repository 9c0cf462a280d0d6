#pragma once
// Process-wide counters of the e-reader link: the running copy's bytes and
// the time every SSH run spends connecting, logging in and transferring.
// Independent atomics, read without a lock.

#include <cstdint>

namespace shelvix::kobo::sync {

struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct Timings {
    std::uint64_t connect_ms = 0;
    std::uint64_t auth_ms = 0;
    std::uint64_t transfer_ms = 0;
};

Progress progress();
Timings timings();

void set_progress(std::uint64_t done, std::uint64_t total);
void add_timings(const Timings& spent);
void reset_timings();

}  // namespace shelvix::kobo::sync
