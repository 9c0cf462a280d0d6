#pragma once
// The process-wide pool of idle SMB connections, logged in and connected to
// their share, so that the many reads of one library skip the SMB set-up.
//
// No background work: stale entries are dropped by the next take for their
// key. The lock is held for map work only, never across network I/O, and
// connections are dropped after it is released (freeing one talks to the
// server).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async.h"
#include "common/expected.h"
#include "smb/pool_key.h"
#include "smb/smb_connection.h"
#include "smb/smb_types.h"

namespace shelvix::smb {

using PoolClock = std::chrono::steady_clock;

inline constexpr auto kPoolIdleLimit = std::chrono::seconds(90);
inline constexpr std::size_t kPoolCapPerKey = 8;

// Idle for fewer than 90 whole seconds (a later idle_since counts as 0), and
// fewer than 8 entries already kept by the running take.
bool pool_entry_usable(PoolClock::time_point idle_since, PoolClock::time_point now, std::size_t kept_so_far);

class ConnectionPool {
public:
    struct Taken {
        std::optional<SmbConnection> connection;  // absent: nothing usable was idle
        std::uint32_t evicted = 0;
    };

    // Walks the key's list from the newest entry: the first usable one is
    // taken, later usable ones kept (the survivors' order reversed), the rest
    // evicted. A dead connection is never usable. Does not add the key.
    Taken take_idle(const PoolKey& key, PoolClock::time_point now);

    // Appends the connection, idle since now, while the key holds fewer than
    // 8; a dead connection, or one beyond the cap, is dropped. Adds the key.
    void give_back(PoolKey key, SmbConnection connection, PoolClock::time_point now);

    std::size_t idle_count(const PoolKey& key) const;
    bool holds_key(const PoolKey& key) const;

    // Drops every idle connection; keys stay. For a test's end, so no client
    // outlives its server.
    void drop_all();

private:
    struct Entry {
        SmbConnection connection;
        PoolClock::time_point idle_since;
    };
    mutable std::mutex mutex_;
    std::unordered_map<PoolKey, std::vector<Entry>> idle_;
};

// Created empty on the first call; the same pool for the life of the process.
ConnectionPool& pool();

struct PoolTake {
    SmbConnection connection;
    std::uint32_t evicted = 0;
    bool pooled = false;  // taken from the pool, not just made
};

// An idle connection for the key, or a new one made from the login and the
// share outside the lock; the failure of connect or connect_share_retrying,
// unchanged. Evictions stand either way.
Task<Expected<PoolTake, SmbFailure>> pool_take(PoolKey key, SmbLogin login, std::string share);

// Only after an operation on the connection has just succeeded.
void pool_give_back(PoolKey key, SmbConnection connection);

}  // namespace shelvix::smb
