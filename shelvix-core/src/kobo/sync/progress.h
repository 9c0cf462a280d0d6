#pragma once
// Process-wide counters of the running copy: the bytes on the reader and the
// book's size. Independent atomics, read without a lock.

#include <cstdint>

namespace shelvix::kobo::sync {

struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

Progress progress();

void set_progress(std::uint64_t done, std::uint64_t total);

}  // namespace shelvix::kobo::sync
