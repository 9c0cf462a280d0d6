#pragma once
// A value behind a lock that is marked broken when work done under it fails,
// so later users can tell the value may be half-changed.

#include <mutex>
#include <string>

#include "common/expected.h"

namespace shelvix::ffi {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
    // The work's result, or kPoisonedLock when the lock is broken. An exception
    // from the work breaks the lock and propagates.
    template <class Work>
    auto with(Work&& work) -> Expected<decltype(work(std::declval<T&>())), std::string> {
        std::lock_guard lock(mutex_);
        if (broken_) return fail(std::string(kPoisonedLock));
        try {
            return work(value_);
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

private:
    std::mutex mutex_;
    bool broken_ = false;
    T value_{};
};

}  // namespace shelvix::ffi
