#pragma once
// Recently loaded database bytes per library description, so a burst of
// queries on one library loads its metadata.db once.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/expected.h"
#include "common/json_text.h"
#include "guarded.h"

namespace shelvix::ffi {

using SharedBytes = std::shared_ptr<const Bytes>;

// The cache key: the description without "fresh" and "diag", as compact JSON
// with sorted keys (so the GUI's key order does not matter). Holds the password:
// it never leaves the process.
std::string cache_key(const Json& config);

class BytesCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit BytesCache(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

    // Bytes stored under the key at most 59 whole seconds ago, or null.
    // Fails with the broken-lock text.
    Expected<SharedBytes, std::string> lookup(const std::string& key);

    // Replaces the key's entry; skipped silently when the lock is broken.
    void store(const std::string& key, SharedBytes bytes);

    static constexpr std::chrono::seconds kMaxAge{60};  // served while under 60 s old

private:
    struct Entry {
        SharedBytes bytes;
        std::chrono::steady_clock::time_point stored;
    };
    using Entries = std::map<std::string, Entry>;
    // Entries too old to be served are dropped so the cache never grows for
    // the life of the process.
    void drop_expired(Entries& entries, std::chrono::steady_clock::time_point now) const;

    Clock now_;
    Guarded<Entries> entries_;
};

// The one cache the entries share.
BytesCache& db_cache();

}  // namespace shelvix::ffi
