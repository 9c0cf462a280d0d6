#include "kobo/sync/progress.h"

#include <atomic>

namespace shelvix::kobo::sync {
namespace {

std::atomic<std::uint64_t> done_bytes{0};
std::atomic<std::uint64_t> total_bytes{0};
std::atomic<std::uint64_t> connect_ms{0};
std::atomic<std::uint64_t> auth_ms{0};
std::atomic<std::uint64_t> transfer_ms{0};

}  // namespace

Progress progress() { return {done_bytes.load(), total_bytes.load()}; }

Timings timings() { return {connect_ms.load(), auth_ms.load(), transfer_ms.load()}; }

void set_progress(std::uint64_t done, std::uint64_t total) {
    total_bytes.store(total);
    done_bytes.store(done);
}

void add_timings(const Timings& spent) {
    connect_ms.fetch_add(spent.connect_ms);
    auth_ms.fetch_add(spent.auth_ms);
    transfer_ms.fetch_add(spent.transfer_ms);
}

void reset_timings() {
    connect_ms.store(0);
    auth_ms.store(0);
    transfer_ms.store(0);
}

}  // namespace shelvix::kobo::sync
