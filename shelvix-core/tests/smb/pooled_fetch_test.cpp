// The pool, the whole-file fetch and the pooled listing against a private smbd.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smb/connection_pool.h"
#include "smb/pool_key.h"
#include "smb/pooled_listing.h"
#include "smb/whole_file_fetch.h"
#include "child_process.h"
#include "smb_server_fixture.h"

namespace shelvix::smb::testing {
namespace {

// A take's result has no empty state, which the executor's future wants.
Task<std::optional<Expected<PoolTake, SmbFailure>>> take(PoolKey key, SmbLogin login) {
    auto taking = pool_take(std::move(key), std::move(login), "books");
    co_return co_await std::move(taking);
}

// The pool lives as long as the process: each test starts with it empty and
// empties it again before its server goes. Keys stay, so only a pool of the
// test's own can show when one is added.
class PooledServerTest : public SmbServerTest {
protected:
    void SetUp() override {
        pool().drop_all();
        SmbServerTest::SetUp();
    }
    void TearDown() override {
        pool().drop_all();
        SmbServerTest::TearDown();
    }
    PoolKey key() const { return PoolKey::make(login(), "books"); }
    SmbLogin wrong_password() const {
        SmbLogin wrong = login();
        wrong.password = "not the password 42";
        return wrong;
    }
};

TEST_F(PooledServerTest, PoolMakesThenReusesAConnection) {
    auto first = *executor().run(take(key(), login()));
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_FALSE(first->pooled);
    EXPECT_EQ(first->evicted, 0U);
    EXPECT_EQ(first->connection.connected_share, "books");
    EXPECT_EQ(pool().idle_count(key()), 0U);
    const SmbClient* made = first->connection.client.get();

    pool_give_back(key(), std::move(first->connection));
    EXPECT_EQ(pool().idle_count(key()), 1U);
    auto second = *executor().run(take(key(), login()));
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_TRUE(second->pooled);
    EXPECT_EQ(second->connection.client.get(), made);
    EXPECT_EQ(pool().idle_count(key()), 0U);

    // The idle connection is for the right password only.
    pool_give_back(key(), std::move(second->connection));
    const SmbLogin wrong = wrong_password();
    auto refused = *executor().run(take(PoolKey::make(wrong, "books"), wrong));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SmbFailureKind::Auth) << refused.error().text;
    EXPECT_EQ(refused.error().text.find(wrong.password), std::string::npos);
    EXPECT_EQ(pool().idle_count(key()), 1U);
}

TEST_F(PooledServerTest, SecondFetchIsServedByThePooledConnection) {
    const std::string bytes = random_bytes((1 << 20) + 1, 3);
    ASSERT_TRUE(server().put_file("Some Author/metadata.db", bytes));

    auto sink = std::make_shared<FetchSink>();
    const FileFetch first = executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", sink));
    ASSERT_TRUE(first.outcome) << first.outcome.error().text;
    EXPECT_TRUE(std::string(first.outcome->begin(), first.outcome->end()) == bytes);
    EXPECT_EQ(first.figures.pooled, false);
    EXPECT_EQ(first.figures.bytes, bytes.size());
    EXPECT_EQ(first.figures.chunks_done, 2U);
    EXPECT_EQ(first.figures.chunks_total, 2U);
    EXPECT_EQ(sink->snapshot(), first.figures);
    EXPECT_EQ(pool().idle_count(key()), 1U);

    const FileFetch second = executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", sink));
    ASSERT_TRUE(second.outcome) << second.outcome.error().text;
    EXPECT_TRUE(std::string(second.outcome->begin(), second.outcome->end()) == bytes);
    EXPECT_EQ(second.figures.pooled, true);
    EXPECT_EQ(second.figures.evict_n, 0U);
    EXPECT_LT(second.figures.connect_ms, 50U);
    EXPECT_EQ(sink->snapshot(), second.figures);
    EXPECT_EQ(pool().idle_count(key()), 1U);

    // Without a sink the chunk counters have nowhere to come from.
    const FileFetch unsunk = executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", nullptr));
    ASSERT_TRUE(unsunk.outcome);
    EXPECT_EQ(unsunk.figures.pooled, true);
    EXPECT_EQ(unsunk.figures.bytes, bytes.size());
    EXPECT_EQ(unsunk.figures.chunks_done, 0U);
    EXPECT_EQ(unsunk.figures.chunks_total, 0U);
}

// The server side of the pooled connection is killed while it waits idle:
// the next read on it breaks ("connection reset"), and one fresh connection
// does the work and takes the broken one's place in the pool.
TEST_F(PooledServerTest, ABrokenPooledConnectionIsReplacedByAFreshOne) {
    const std::string bytes = random_bytes(3000, 9);
    ASSERT_TRUE(server().put_file("Some Author/metadata.db", bytes));
    const FileFetch warm = executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", nullptr));
    ASSERT_TRUE(warm.outcome) << warm.outcome.error().text;
    ASSERT_EQ(pool().idle_count(key()), 1U);
    for (const pid_t child : children_of(server().smbd_pid())) ::kill(child, SIGKILL);

    auto sink = std::make_shared<FetchSink>();
    const FileFetch fetch = executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", sink));
    ASSERT_TRUE(fetch.outcome) << fetch.outcome.error().text;
    EXPECT_TRUE(std::string(fetch.outcome->begin(), fetch.outcome->end()) == bytes);
    EXPECT_EQ(fetch.figures.pooled, false);
    EXPECT_EQ(fetch.figures.bytes, bytes.size());
    EXPECT_EQ(fetch.figures.chunks_done, 1U);
    EXPECT_EQ(sink->snapshot(), fetch.figures);
    EXPECT_EQ(pool().idle_count(key()), 1U);

    const FileFetch after = executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", nullptr));
    ASSERT_TRUE(after.outcome) << after.outcome.error().text;
    EXPECT_EQ(after.figures.pooled, true);

    // The listing does the same with its one retry.
    ASSERT_EQ(pool().idle_count(key()), 1U);
    for (const pid_t child : children_of(server().smbd_pid())) ::kill(child, SIGKILL);
    auto listed = executor().run(pooled_list_dir(login(), "books", "Some Author"));
    ASSERT_TRUE(listed) << listed.error().text;
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ(listed->front().name, "metadata.db");
    EXPECT_EQ(listed->front().size, bytes.size());
    // A broken connection in the pool would make this read fail over to a
    // fresh one (pooled no).
    const FileFetch last = executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", nullptr));
    ASSERT_TRUE(last.outcome) << last.outcome.error().text;
    EXPECT_EQ(last.figures.pooled, true);
    EXPECT_EQ(pool().idle_count(key()), 1U);
}

TEST_F(PooledServerTest, FailedFetchesAreClassifiedAndNeverPooled) {
    ASSERT_TRUE(server().put_file("Some Author/empty.db", ""));
    const FetchStats earlier{5, 6, 7, 8, 9, 10, true};
    struct Case {
        const char* name;
        SmbLogin login;
        const char* path;
        SmbFailureKind kind;
        const char* text;          // the exact text, when fixed
        bool got_connection;
    };
    const Case cases[] = {
        {"missing", login(), "Some Author/missing.db", SmbFailureKind::NotFound, nullptr, true},
        {"empty", login(), "Some Author/empty.db", SmbFailureKind::NotFound, "empty file", true},
        {"a folder", login(), "Some Author", SmbFailureKind::Unreachable, "not a file", true},
        {"wrong password", wrong_password(), "Some Author/empty.db", SmbFailureKind::Auth, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = std::make_shared<FetchSink>();
        sink->update([&](FetchStats& stats) { stats = earlier; });
        const FileFetch fetch = executor().run(pooled_fetch_file(c.login, "books", c.path, sink));
        ASSERT_FALSE(fetch.outcome);
        EXPECT_EQ(fetch.outcome.error().kind, c.kind) << fetch.outcome.error().text;
        if (c.text) {
            EXPECT_EQ(fetch.outcome.error().text, c.text);
        }
        EXPECT_EQ(fetch.outcome.error().text.find(c.login.password), std::string::npos);
        EXPECT_EQ(pool().idle_count(PoolKey::make(c.login, "books")), 0U);
        if (c.got_connection) {
            EXPECT_EQ(fetch.figures.pooled, false);
            EXPECT_EQ(fetch.figures.bytes, 0U);
            EXPECT_EQ(sink->snapshot().pooled, false);
            EXPECT_EQ(sink->snapshot().bytes, 0U);
            EXPECT_EQ(sink->snapshot().read_ms, fetch.figures.read_ms);
            EXPECT_EQ(sink->snapshot().chunks_done, fetch.figures.chunks_done);
        } else {
            EXPECT_EQ(fetch.figures, FetchStats{});
            EXPECT_EQ(sink->snapshot(), earlier);
        }
    }
}

// The limit is held to from the file's size at the open: the limit itself
// is read, a byte less refuses the file before a chunk is asked for. A
// refusal is not tried again, and its connection, which closed the file,
// serves the next fetch.
TEST_F(PooledServerTest, AFileAboveTheLimitIsRefusedFromItsSize) {
    const std::string bytes = random_bytes(1000, 11);
    ASSERT_TRUE(server().put_file("Some Author/metadata.db", bytes));
    struct Case {
        std::uint64_t max_bytes;
        bool read;
    };
    const Case cases[] = {{kNoFetchLimit, true}, {1000, true}, {999, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_bytes);
        auto sink = std::make_shared<FetchSink>();
        const FileFetch fetch =
            executor().run(pooled_fetch_file(login(), "books", "Some Author/metadata.db", sink, c.max_bytes));
        if (c.read) {
            ASSERT_TRUE(fetch.outcome) << fetch.outcome.error().text;
            EXPECT_TRUE(as_text(*fetch.outcome) == bytes);
            ASSERT_TRUE(fetch.version);
            EXPECT_EQ(fetch.version->size, bytes.size());
            EXPECT_EQ(pool().idle_count(key()), 1U);
        } else {
            ASSERT_FALSE(fetch.outcome);
            EXPECT_EQ(fetch.outcome.error(), (SmbFailure{SmbFailureKind::TooLarge, "unusable size 1000"}));
            EXPECT_FALSE(fetch.version);
            EXPECT_EQ(fetch.figures.bytes, 0U);
            EXPECT_EQ(sink->snapshot().chunks_total, 0U) << "no chunk was asked for";
            EXPECT_LT(fetch.figures.read_ms, 1000U) << "not tried again after a pause";
            EXPECT_EQ(fetch.figures.pooled, true);
            EXPECT_EQ(pool().idle_count(key()), 1U);
        }
    }
}

TEST_F(PooledServerTest, ListingDropsDotsAndReusesItsConnection) {
    ASSERT_TRUE(server().put_file("Some Author/metadata.db", "db"));
    ASSERT_TRUE(server().put_file("Some Author/Book (1)/cover.jpg", "jpg"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto listed = executor().run(pooled_list_dir(login(), "books", "/Some Author/"));
        ASSERT_TRUE(listed) << listed.error().text;
        std::vector<std::string> names;
        for (const auto& entry : *listed) names.push_back(entry.name + (entry.is_dir ? "/" : ""));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Book (1)/", "metadata.db"}));
        EXPECT_EQ(pool().idle_count(key()), 1U);
    }

    struct Case {
        const char* folder;
        SmbFailureKind kind;
    };
    const Case failures[] = {
        {"No Such Folder", SmbFailureKind::NotFound},
        {"Some Author/metadata.db", SmbFailureKind::Unreachable},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.folder);
        auto listed = executor().run(pooled_list_dir(login(), "books", c.folder));
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().kind, c.kind) << listed.error().text;
        // The pooled connection failed: it is dropped, not given back.
        EXPECT_EQ(pool().idle_count(key()), 0U);
        auto again = executor().run(pooled_list_dir(login(), "books", ""));
        ASSERT_TRUE(again) << again.error().text;
    }
}

}  // namespace
}  // namespace shelvix::smb::testing
