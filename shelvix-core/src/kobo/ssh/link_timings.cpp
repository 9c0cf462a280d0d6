/*
 * Keeps three running totals in separate atomics, so runs on different threads can add at once
 * without losing time, though a reader may see one total updated before the others.
 */
#include "kobo/ssh/link_timings.h"

#include <atomic>

namespace shelvix::kobo::ssh {
namespace {

std::atomic<std::uint64_t> connect_ms{0};
std::atomic<std::uint64_t> auth_ms{0};
std::atomic<std::uint64_t> transfer_ms{0};

}  // namespace

LinkTimings link_timings() { return {connect_ms.load(), auth_ms.load(), transfer_ms.load()}; }

void add_link_timings(const LinkTimings& spent) {
    connect_ms.fetch_add(spent.connect_ms);
    auth_ms.fetch_add(spent.auth_ms);
    transfer_ms.fetch_add(spent.transfer_ms);
}

void reset_link_timings() {
    connect_ms.store(0);
    auth_ms.store(0);
    transfer_ms.store(0);
}

}  // namespace shelvix::kobo::ssh
