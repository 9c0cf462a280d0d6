#pragma once
// Measurements of one library-database fetch, for the load diagnostics.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace shelvix::smb {

struct FetchStats {
    std::uint64_t connect_ms = 0;   // obtaining the connection used for the read
    std::uint64_t read_ms = 0;      // reading the file
    std::uint64_t bytes = 0;        // bytes read (0 after a failed read)
    std::uint64_t chunks_done = 0;
    std::uint64_t chunks_total = 0;
    std::uint32_t evict_n = 0;      // idle pooled connections discarded while taking one
    std::optional<bool> pooled;     // unset while no connection was obtained
    bool operator==(const FetchStats&) const = default;
};

// One FetchStats behind its own lock: the fetch fills it while it runs, and
// whoever started the fetch may read it even after giving up on the fetch.
class FetchSink {
public:
    FetchStats snapshot() const {
        std::lock_guard lock(mutex_);
        return stats_;
    }
    template <class Change>
    void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(stats_);
    }

private:
    mutable std::mutex mutex_;
    FetchStats stats_;
};

using FetchSinkPtr = std::shared_ptr<FetchSink>;

}  // namespace shelvix::smb
