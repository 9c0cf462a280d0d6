/*
 * Keeps one time per key under a single mutex and lets entries lapse lazily: a lookup removes the
 * stale key it meets, and an add sweeps the whole table before it inserts.
 */
#include "covers/refused_covers.h"

namespace shelvix::covers {

bool RefusedCovers::holds(std::string_view key) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    const auto found = refused_.find(std::string(key));
    if (found == refused_.end()) return false;
    if (now - found->second < kSpan) return true;
    refused_.erase(found);
    return false;
}

void RefusedCovers::add(std::string key) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    drop_lapsed(now);
    // A key refused again gets the new time, so its span starts over.
    refused_.insert_or_assign(std::move(key), now);
}

void RefusedCovers::clear() {
    std::lock_guard lock(mutex_);
    refused_.clear();
}

std::size_t RefusedCovers::size() {
    std::lock_guard lock(mutex_);
    return refused_.size();
}

// Takes no lock: the caller must already hold mutex_, which cannot be locked twice by one thread.
void RefusedCovers::drop_lapsed(std::chrono::steady_clock::time_point now) {
    std::erase_if(refused_, [now](const auto& entry) { return now - entry.second >= kSpan; });
}

RefusedCovers& refused_covers() {
    static RefusedCovers table;
    return table;
}

}  // namespace shelvix::covers
