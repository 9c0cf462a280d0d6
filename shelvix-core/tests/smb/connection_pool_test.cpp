// The pool's walk, limits and keys, on connections that never touch a network.

#include "smb/connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "smb/smb_context.h"

namespace shelvix::smb {
namespace {

using namespace std::chrono_literals;

// Tests the pool without a server, using connections that carry only a name and, where death
// matters, a client. Times are passed in as offsets from t0, so idle ages are exact and no test
// sleeps to make an entry stale. Tests give connections back under a key, take them again, and
// check which name comes out, how many were evicted and what stays. Clients made on the way must
// be gone by TearDown, which waits for their count to reach zero.
const SmbLogin kLogin{"127.0.0.1:4455", "reader", "secret", ""};
const PoolKey kKey = PoolKey::make(kLogin, "books");
// Set well past the clock's epoch, so tests can also step back from it.
const PoolClock::time_point t0 = PoolClock::time_point() + 1000h;

// Told apart by a marker in the share field; no client, so nothing is sent.
SmbConnection marked(const std::string& name) {
    SmbConnection connection(kLogin);
    connection.connected_share = name;
    return connection;
}

std::string name_of(const ConnectionPool::Taken& taken) {
    return taken.connection ? taken.connection->connected_share.value_or("?") : "none";
}

class ConnectionPoolTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Clients are freed on threads of their own.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (live_smb_clients() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // The pool is still alive at this point, so a client left idle in it would fail this
        // check. After ten seconds the wait ends in a failure instead of a hang.
        EXPECT_EQ(live_smb_clients(), 0U);
    }
    ConnectionPool pool_;
};

TEST(PoolEntryUsable, IdleLimitInWholeSecondsAndTheCap) {
    struct Case {
        PoolClock::duration idle;  // negative: given back "after" now
        std::size_t kept;
        bool usable;
    };
    // An entry is usable below 90 s idle and with fewer than eight already kept: 89,999 ms passes
    // and 90 s does not, seven kept passes and eight does not. A time after now counts as fresh.
    const Case cases[] = {
        {0s, 0, true},   {89s, 0, true}, {89'999ms, 0, true}, {90s, 0, false}, {90'001ms, 0, false},
        {-5s, 0, true},  {10s, 7, true}, {10s, 8, false},     {89s, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.idle).count());
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(pool_entry_usable(t0 - c.idle, t0, c.kept), c.usable);
    }
}

TEST_F(ConnectionPoolTest, TakesTheNewestAndReversesTheSurvivors) {
    for (const char* name : {"A", "B", "C"}) pool_.give_back(kKey, marked(name), t0);
    auto first = pool_.take_idle(kKey, t0 + 1s);
    EXPECT_EQ(name_of(first), "C");
    EXPECT_EQ(first.evicted, 0U);
    // The list is now B, A: the walk from its end meets A first.
    EXPECT_EQ(name_of(pool_.take_idle(kKey, t0 + 1s)), "A");
    EXPECT_EQ(name_of(pool_.take_idle(kKey, t0 + 1s)), "B");
    auto empty = pool_.take_idle(kKey, t0 + 1s);
    EXPECT_FALSE(empty.connection);
    // Taking the last connection leaves the key behind with an empty list, whereas a take on an
    // unknown key adds none.
    EXPECT_TRUE(pool_.holds_key(kKey));
}

TEST_F(ConnectionPoolTest, StaleEntriesAreEvictedAndCounted) {
    pool_.give_back(kKey, marked("old"), t0);
    pool_.give_back(kKey, marked("older than it looks"), t0 - 10s);
    pool_.give_back(kKey, marked("fresh"), t0 + 50s);
    // The ages are now 95 s, 105 s and 45 s. The walk meets "fresh" first but goes on through the
    // rest, so both stale entries are evicted in the same take.
    auto taken = pool_.take_idle(kKey, t0 + 95s);
    EXPECT_EQ(name_of(taken), "fresh");
    EXPECT_EQ(taken.evicted, 2U);
    EXPECT_EQ(pool_.idle_count(kKey), 0U);

    pool_.give_back(kKey, marked("stale"), t0);
    auto none = pool_.take_idle(kKey, t0 + 90s);
    EXPECT_FALSE(none.connection);
    EXPECT_EQ(none.evicted, 1U);
}

TEST_F(ConnectionPoolTest, AnEmptyPoolGivesNothingAndAddsNoKey) {
    auto taken = pool_.take_idle(kKey, t0);
    EXPECT_FALSE(taken.connection);
    EXPECT_EQ(taken.evicted, 0U);
    EXPECT_FALSE(pool_.holds_key(kKey));
}

TEST_F(ConnectionPoolTest, HoldsAtMostEightPerKey) {
    for (int i = 0; i < 10; ++i) pool_.give_back(kKey, marked(std::to_string(i)), t0);
    // The cap is applied on giving back, and it turns away the newcomer instead of pushing out an
    // older entry.
    EXPECT_EQ(pool_.idle_count(kKey), 8U);
    // The ninth and tenth were dropped: the newest kept is the eighth.
    EXPECT_EQ(name_of(pool_.take_idle(kKey, t0)), "7");
    EXPECT_EQ(pool_.idle_count(kKey), 7U);
}

TEST_F(ConnectionPoolTest, DeadConnectionsAreNeverKeptNorHandedOut) {
    SmbConnection dead = marked("dead");
    client(dead).mark_dead();
    pool_.give_back(kKey, std::move(dead), t0);
    EXPECT_EQ(pool_.idle_count(kKey), 0U);

    // One that dies while idle (its client shared with a call that was
    // abandoned) is evicted by the next take.
    SmbConnection dying = marked("dying");
    // Two owners of one client: the test can mark it dead after the connection itself has moved
    // into the pool.
    SmbClientPtr shared = dying.client = make_smb_client("reader", "secret", "");
    pool_.give_back(kKey, std::move(dying), t0);
    // Given back last but with an earlier time. The walk follows the order of giving back, so it
    // meets this one first and still evicts the dead one behind it.
    pool_.give_back(kKey, marked("alive"), t0 - 1s);
    shared->mark_dead();
    shared.reset();
    auto taken = pool_.take_idle(kKey, t0 + 1s);
    EXPECT_EQ(name_of(taken), "alive");
    EXPECT_EQ(taken.evicted, 1U);
}

TEST_F(ConnectionPoolTest, KeysDifferingInAnyTextAreSeparate) {
    const SmbLogin others[] = {
        {"127.0.0.1:4455", "reader", "Secret", ""},
        {"127.0.0.1:4455", "reader", "secret", "WORKGROUP"},
        {"LOCALHOST:4455", "reader", "secret", ""},
        {"localhost:4455", "reader", "secret", ""},
        {"127.0.0.1:4455", "Reader", "secret", ""},
    };
    pool_.give_back(kKey, marked("base"), t0);
    for (const auto& login : others) {
        const PoolKey other = PoolKey::make(login, "books");
        EXPECT_FALSE(pool_.take_idle(other, t0).connection) << login.host << " " << login.domain;
    }
    EXPECT_FALSE(pool_.take_idle(PoolKey::make(kLogin, "Books"), t0).connection);
    // The misses above must leave the base entry in place, neither taken nor evicted.
    EXPECT_EQ(name_of(pool_.take_idle(kKey, t0)), "base");
}

}  // namespace
}  // namespace shelvix::smb
