/*
 * Keeps idle connections by key so that a later request can reuse one instead of connecting again.
 * pool_take asks take_idle for a usable entry and connects afresh when there is none;
 * pool_give_back returns a connection with the time its idle spell began. Entries that are too old
 * are dropped when their key is next taken from, and drop_all empties every key at once. One mutex
 * guards the map, and connections the pool discards are destroyed after it is released.
 */
#include "smb/connection_pool.h"

#include <utility>

namespace shelvix::smb {

bool pool_entry_usable(PoolClock::time_point idle_since, PoolClock::time_point now, std::size_t kept_so_far) {
    // An entry can be given back between the taker's reading of the clock and its lock, which puts
    // idle_since after now; that counts as no idle time, not a negative one.
    const auto idle = now > idle_since ? std::chrono::duration_cast<std::chrono::seconds>(now - idle_since)
                                       : std::chrono::seconds(0);
    return idle < kPoolIdleLimit && kept_so_far < kPoolCapPerKey;
}

ConnectionPool::Taken ConnectionPool::take_idle(const PoolKey& key, PoolClock::time_point now) {
    Taken taken;
    std::vector<Entry> evicted;
    {
        std::lock_guard lock(mutex_);
        const auto found = idle_.find(key);
        if (found != idle_.end()) {
            std::vector<Entry> entries = std::move(found->second);
            std::vector<Entry> kept;
            // The walk goes on after a connection is found, so each take also clears the key of
            // dead and overaged entries.
            for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                // Only entries that stay count towards the cap, not the connection being handed
                // out.
                const std::size_t so_far = taken.connection ? kept.size() : 0;
                const bool usable = !entry->connection.dead() && pool_entry_usable(entry->idle_since, now, so_far);
                if (!usable) {
                    evicted.push_back(std::move(*entry));
                } else if (!taken.connection) {
                    taken.connection.emplace(std::move(entry->connection));
                } else {
                    kept.push_back(std::move(*entry));
                }
            }
            found->second = std::move(kept);
        }
    }
    taken.evicted = static_cast<std::uint32_t>(evicted.size());
    return taken;  // the evicted entries are freed here, the lock released
}

void ConnectionPool::give_back(PoolKey key, SmbConnection connection, PoolClock::time_point now) {
    // A connection whose call was abandoned may still be inside the library.
    if (connection.dead()) return;
    // Declared outside the locked block, so a connection over the cap is destroyed without holding
    // up other users of the pool.
    std::optional<SmbConnection> refused;
    {
        std::lock_guard lock(mutex_);
        auto& entries = idle_[std::move(key)];
        if (entries.size() < kPoolCapPerKey) {
            entries.push_back(Entry{std::move(connection), now});
        } else {
            refused.emplace(std::move(connection));
        }
    }
}

std::size_t ConnectionPool::idle_count(const PoolKey& key) const {
    std::lock_guard lock(mutex_);
    const auto found = idle_.find(key);
    return found == idle_.end() ? 0 : found->second.size();
}

// True also for a key with no connections left: take_idle and drop_all empty its list but leave
// the key in the map.
bool ConnectionPool::holds_key(const PoolKey& key) const {
    std::lock_guard lock(mutex_);
    return idle_.contains(key);
}

void ConnectionPool::drop_all() {
    // Filled under the lock and destroyed after it. Connections in use are not in the map, so they
    // are untouched and may still be given back later.
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, entries] : idle_) {
            for (auto& entry : entries) dropped.push_back(std::move(entry));
            entries.clear();
        }
    }
}

ConnectionPool& pool() {
    static ConnectionPool* const instance = new ConnectionPool();  // never freed: takes may run at exit
    return *instance;
}

Task<Expected<PoolTake, SmbFailure>> pool_take(PoolKey key, SmbLogin login, std::string share) {
    // Read before the lock, so a wait for it never makes an entry look older.
    const auto now = PoolClock::now();
    auto taken = pool().take_idle(key, now);
    // The last field tells a pooled connection (true) from a fresh one (false); the evicted count
    // goes out with both.
    if (taken.connection) co_return PoolTake{std::move(*taken.connection), taken.evicted, true};

    // The pool's mutex is free by now, so a slow connect delays no other take.
    auto connecting = connect_fresh(std::move(login), std::move(share));
    auto connection = co_await std::move(connecting);
    if (!connection) co_return fail(std::move(connection.error()));
    co_return PoolTake{std::move(*connection), taken.evicted, false};
}

void pool_give_back(PoolKey key, SmbConnection connection) {
    pool().give_back(std::move(key), std::move(connection), PoolClock::now());
}

}  // namespace shelvix::smb
