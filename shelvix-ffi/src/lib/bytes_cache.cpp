/*
 * Keeps loaded database bytes in a map behind one lock, keyed by the description's JSON text.
 * Lookups and stores both sweep out old entries first, so a lookup can return whatever it still
 * finds.
 */
#include "bytes_cache.h"

namespace shelvix::ffi {

std::string cache_key(const Json& config) {
    if (!config.is_object()) return to_json_text(config);
    Json key = config;
    key.erase("fresh");
    key.erase("diag");
    return to_json_text(key);
}

void BytesCache::drop_expired(Entries& entries, std::chrono::steady_clock::time_point now) const {
    // An age of exactly 60 s is already too old, while 59.9 s still stays.
    std::erase_if(entries, [&](const auto& entry) { return now - entry.second.stored >= kMaxAge; });
}

Expected<SharedBytes, std::string> BytesCache::lookup(const std::string& key) {
    const auto now = now_();
    return entries_.with([&](Entries& entries) -> SharedBytes {
        drop_expired(entries, now);
        const auto found = entries.find(key);
        return found == entries.end() ? nullptr : found->second.bytes;
    });
}

void BytesCache::store(const std::string& key, SharedBytes bytes) {
    // Read before the lock is taken, so time spent waiting for it counts towards the entry's age.
    const auto now = now_();
    (void)entries_.with([&](Entries& entries) {
        drop_expired(entries, now);
        entries.insert_or_assign(key, Entry{std::move(bytes), now});
        return true;
    });
}

BytesCache& db_cache() {
    static BytesCache* cache = new BytesCache();  // lives as long as the process
    return *cache;
}

}  // namespace shelvix::ffi
