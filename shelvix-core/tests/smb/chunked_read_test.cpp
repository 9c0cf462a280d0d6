// Whole files read from the test server's share, 1 MiB at a time.

#include "smb/chunked_read.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "smb/smb_error.h"
#include "child_process.h"
#include "smb_server_fixture.h"

namespace shelvix::smb::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads files from a real SMB server and checks the bytes, file version, chunk counts and error
// kinds that come back. The plain cases go through connect_and_read, which makes a connection of
// its own and returns the outcome with the progress recorded in its sink. Tests that disturb the
// server compare smbd's children before and after connecting to find the process serving them,
// then stop and continue it with signals. A stopped process has to be continued before the
// connection and server are taken down, which StalledServerTest does in its TearDown.
struct Read {
    Expected<FileRead, std::string> outcome;
    FetchStats stats;
};

Task<Read> connect_and_read(SmbLogin login, std::string path) {
    auto made = connected(login, "books");
    auto connection = co_await std::move(made);
    // A failed connect is folded into the same error string with a "connect: " prefix and zero
    // stats, so callers have one outcome to check.
    if (!connection) co_return Read{fail("connect: " + connection.error().text), {}};
    auto sink = std::make_shared<FetchSink>();
    auto read = read_file(**connection, std::move(path), sink);
    auto outcome = co_await std::move(read);
    // The snapshot is taken after the read has ended, so its counts are final for failed reads
    // too.
    co_return Read{std::move(outcome), sink->snapshot()};
}

TEST_F(SmbServerTest, ReadsFilesWholeInMebibyteChunks) {
    constexpr std::size_t MiB = 1 << 20;
    struct Case {
        const char* path;
        std::size_t size;
        std::uint64_t chunks;
    };
    // The chunk count is the size divided by 1 MiB, rounded up: exactly 1 MiB is one chunk, one
    // byte more makes two, and 3.5 MiB makes four.
    const Case cases[] = {
        {"one byte.txt", 1, 1},
        {"exact.bin", MiB, 1},
        {"one more.bin", MiB + 1, 2},
        {"Some Author/Some Book (12)/metadata.db", 3 * MiB + MiB / 2, 4},
        // Spaces, UTF-8 and the characters an address would read otherwise.
        {"Zoë Ärger/50% off #1 &+;=,.epub", 70000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The size doubles as the seed, so a case gets the same bytes on every run.
        const std::string bytes = random_bytes(c.size, static_cast<unsigned>(c.size));
        ASSERT_TRUE(server().put_file(c.path, bytes));
        // Written in another second than now: the time is the file's own.
        const auto on_disk = server().share_dir() / c.path;
        // UTIME_OMIT leaves the access time alone. The modification time sits one nanosecond short
        // of the next second, so the version must drop the fraction: the one-byte file has to give
        // 1700000001, where rounding would give 1700000002.
        const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + static_cast<time_t>(c.size), 999999999}};
        ASSERT_EQ(::utimensat(AT_FDCWD, on_disk.c_str(), times, 0), 0);
        const Read read = executor().run(connect_and_read(login(), c.path));
        ASSERT_TRUE(read.outcome) << read.outcome.error();
        // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes instead of printing
        // megabytes of random data.
        EXPECT_TRUE(as_text(read.outcome->bytes) == bytes) << read.outcome->bytes.size() << " of " << bytes.size();
        EXPECT_EQ(read.outcome->version, (FileVersion{c.size, 1700000000 + static_cast<std::int64_t>(c.size)}));
        EXPECT_EQ(read.stats.chunks_done, c.chunks);
        EXPECT_EQ(read.stats.chunks_total, c.chunks);
    }
}

TEST_F(SmbServerTest, AnEmptyFileReadsAsNoBytes) {
    ASSERT_TRUE(server().put_file("empty.txt", ""));
    const Read read = executor().run(connect_and_read(login(), "empty.txt"));
    ASSERT_TRUE(read.outcome) << read.outcome.error();
    EXPECT_TRUE(read.outcome->bytes.empty());
    // Zero bytes round up to zero chunks, so an empty file succeeds without any chunk being
    // counted.
    EXPECT_EQ(read.stats.chunks_done, 0U);
    EXPECT_EQ(read.stats.chunks_total, 0U);
}

TEST_F(SmbServerTest, ReadFailuresAreClassified) {
    ASSERT_TRUE(server().put_file("Some Author/locked.db", "no one may read this"));
    ASSERT_EQ(::chmod((server().share_dir() / "Some Author/locked.db").c_str(), 0), 0);
    struct Case {
        const char* path;
        SmbFailureKind kind;
        const char* word;
    };
    const Case cases[] = {
        {"Some Author/missing.db", SmbFailureKind::NotFound, "no such"},
        {"No Such Folder/metadata.db", SmbFailureKind::NotFound, "no such"},
        // The folder's name holds "Author", which must not read as a login.
        {"Some Author/locked.db", SmbFailureKind::Auth, "access denied"},
        {"Some Author", SmbFailureKind::Unreachable, "not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Read read = executor().run(connect_and_read(login(), c.path));
        ASSERT_FALSE(read.outcome);
        EXPECT_EQ(classify_error(read.outcome.error()).kind, c.kind) << read.outcome.error();
        EXPECT_NE(read.outcome.error().find(c.word), std::string::npos) << read.outcome.error();
        // The kind alone does not decide this: opening a folder is Unreachable but not transient,
        // while the time-out in the stalled server test is Unreachable and transient.
        EXPECT_FALSE(is_transient_error(read.outcome.error())) << read.outcome.error();
    }
}

TEST_F(SmbServerTest, ConcurrentReadsGetIdenticalBytes) {
    const std::string bytes = random_bytes(5 * (1 << 20) + 123, 7);
    ASSERT_TRUE(server().put_file("Some Author/shared.db", bytes));
    constexpr int kReaders = 6;
    asio::io_context io;
    std::vector<std::future<Read>> reads;
    for (int i = 0; i < kReaders; ++i) {
        // Spawning only queues the coroutine. The readers are queued before any worker starts,
        // because run() returns at once on a context that has no work.
        reads.push_back(asio::co_spawn(io, connect_and_read(login(), "Some Author/shared.db"), asio::use_future));
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back([&io] { io.run(); });
    for (auto& worker : workers) worker.join();
    for (auto& future : reads) {
        const Read read = future.get();
        ASSERT_TRUE(read.outcome) << read.outcome.error();
        EXPECT_TRUE(as_text(read.outcome->bytes) == bytes);
        // 5 MiB and 123 bytes make five full chunks and a short sixth.
        EXPECT_EQ(read.stats.chunks_done, 6U);
    }
}

// The outer optional is empty when the limit passed first; otherwise it holds the read's own
// result, which may still be an error. The connection is taken by reference, so the caller must
// keep it alive during the call.
Task<std::optional<Expected<FileRead, std::string>>> read_within(SmbConnection& connection, std::string path,
                                                               std::chrono::milliseconds limit) {
    auto read = read_file(connection, std::move(path), nullptr);
    auto limited = with_timeout(std::move(read), limit);
    co_return co_await std::move(limited);
}

TEST_F(SmbServerTest, AFileCutWhileReadIsAFailure) {
    constexpr std::uint64_t kChunks = 64;
    // At 64 chunks the file is long enough to leave plenty unread when the cut comes after the
    // first.
    ASSERT_TRUE(server().put_file("Some Author/metadata.db", random_bytes(kChunks << 20, 5)));
    const auto before = children_of(server().smbd_pid());
    auto made = executor().run(connected(login(), "books"));
    ASSERT_TRUE(made) << made.error().text;
    std::vector<pid_t> serving;
    for (const pid_t child : children_of(server().smbd_pid())) {
        if (!before.contains(child)) serving.push_back(child);
    }
    // The signals below go to this one process, so the test stops here unless exactly one new
    // child appeared.
    ASSERT_EQ(serving.size(), 1U);

    // Once the first chunk is in, the server is held still while the file
    // is cut to nothing, so the next read finds its end.
    auto sink = std::make_shared<FetchSink>();
    const auto file = server().share_dir() / "Some Author/metadata.db";
    std::thread cutter([&] {
        // The deadline ends the wait even if no chunk arrives, so the join below cannot hang on a
        // read that failed early.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (sink->snapshot().chunks_done == 0 && Clock::now() < deadline) std::this_thread::yield();
        ::kill(serving.front(), SIGSTOP);
        std::filesystem::resize_file(file, 0);
        ::kill(serving.front(), SIGCONT);
    });
    auto read = executor().run(read_file(**made, "Some Author/metadata.db", sink));
    cutter.join();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("short read: the file ended after ")) << read.error();
    // The total named in the error is the size before the cut, 64 << 20 = 67108864, not the zero
    // bytes left on disk.
    EXPECT_NE(read.error().find(" of " + std::to_string(kChunks << 20) + " bytes"), std::string::npos);
    EXPECT_LT(sink->snapshot().chunks_done, kChunks);
}

// A connection to the share whose smbd child is stopped: every call on it
// waits for an answer that does not come.
class StalledServerTest : public SmbServerTest {
protected:
    void SetUp() override {
        SmbServerTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // checked for here before the server is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server().put_file("Some Author/metadata.db", random_bytes(3 << 20, 3)));
        const auto before = children_of(server().smbd_pid());
        auto made = executor().run(connected(login(), "books"));
        ASSERT_TRUE(made) << made.error().text;
        connection_ = *made;
        for (const pid_t child : children_of(server().smbd_pid())) {
            if (!before.contains(child)) stopped_.push_back(child);
        }
        ASSERT_EQ(stopped_.size(), 1U);
        // Stopped only after the connection is made, since connecting needs answers from the
        // server.
        ASSERT_EQ(::kill(stopped_.front(), SIGSTOP), 0);
    }
    void TearDown() override {
        // Resumed first, so that releasing the connection and stopping the server do not meet a
        // process that cannot answer. With nothing stopped this does nothing.
        resume();
        connection_.reset();
        SmbServerTest::TearDown();
    }
    void resume() {
        for (const pid_t child : stopped_) ::kill(child, SIGCONT);
        // Clearing the list lets a test resume early and TearDown call this again without
        // signalling the same processes twice.
        stopped_.clear();
    }

    std::shared_ptr<SmbConnection> connection_;
    std::vector<pid_t> stopped_;
};

TEST_F(StalledServerTest, TheLibraryGivesUpWithATransientTimeOut) {
    // The library drops a connection that stopped answering and makes a new
    // one; with smbd itself stopped too, that one stalls as well.
    ASSERT_EQ(::kill(server().smbd_pid(), SIGSTOP), 0);
    // Added to the list so that resume() wakes the main process as well as the child.
    stopped_.push_back(server().smbd_pid());
    const auto started = Clock::now();
    auto read = executor().run(read_within(*connection_, "Some Author/metadata.db", std::chrono::seconds(30)));
    const auto took = Clock::now() - started;
    // A value here means the 30 s limit did not fire: the error comes from the read itself.
    ASSERT_TRUE(read);
    ASSERT_FALSE(*read);
    EXPECT_NE(read->error().find("timed out"), std::string::npos) << read->error();
    EXPECT_TRUE(is_transient_error(read->error())) << read->error();
    EXPECT_EQ(classify_error(read->error()).kind, SmbFailureKind::Unreachable);
    EXPECT_GE(took, std::chrono::milliseconds(kCallTimeoutMs - 500));
    EXPECT_LE(took, std::chrono::milliseconds(3 * kCallTimeoutMs + 1000));
}

TEST_F(StalledServerTest, AnAbandonedCallKillsTheConnectionWhichLivesOnUntilTheCallReturns) {
    const auto started = Clock::now();
    // 300 ms is far less than the library takes to give up, so the limit abandons a call that is
    // still running.
    auto read = executor().run(read_within(*connection_, "Some Author/metadata.db", std::chrono::milliseconds(300)));
    EXPECT_LE(Clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_FALSE(read);
    EXPECT_TRUE(connection_->dead());

    // Refused at once, without waiting for the lock the stuck call holds.
    const auto again = Clock::now();
    auto next = executor().run(read_within(*connection_, "Some Author/metadata.db", std::chrono::seconds(30)));
    EXPECT_LE(Clock::now() - again, std::chrono::milliseconds(100));
    ASSERT_TRUE(next);
    ASSERT_FALSE(*next);
    EXPECT_EQ(next->error(), kDeadClientText);

    // This drops the test's own reference. The stuck call must still hold the client, so half a
    // second later one is counted as live.
    connection_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(live_smb_clients(), 1U) << "freed while the library was still inside its call";
    resume();
}

}  // namespace
}  // namespace shelvix::smb::testing
