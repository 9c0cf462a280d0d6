/*
 * The total is stored first and loaded last, so with one writer a new done never meets an older
 * total.
 */
#include "kobo/sync/progress.h"

#include <atomic>

namespace shelvix::kobo::sync {
namespace {

std::atomic<std::uint64_t> done_bytes{0};
std::atomic<std::uint64_t> total_bytes{0};

}  // namespace

Progress progress() { return {done_bytes.load(), total_bytes.load()}; }

void set_progress(std::uint64_t done, std::uint64_t total) {
    total_bytes.store(total);
    done_bytes.store(done);
}

}  // namespace shelvix::kobo::sync
