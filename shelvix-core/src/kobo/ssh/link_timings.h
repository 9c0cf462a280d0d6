#pragma once
// Process-wide time every SSH run spends connecting, logging in and
// transferring. The runner adds to it; the copy resets it when it starts, so
// that what it shows belongs to the copy under way. Independent atomics,
// read without a lock.

#include <cstdint>

namespace shelvix::kobo::ssh {

struct LinkTimings {
    std::uint64_t connect_ms = 0;
    std::uint64_t auth_ms = 0;
    std::uint64_t transfer_ms = 0;
};

LinkTimings link_timings();

void add_link_timings(const LinkTimings& spent);
void reset_link_timings();

}  // namespace shelvix::kobo::ssh
