// The library database fetched over SMB when something is wrong on the way:
// refused logins and missing objects, a file another client holds, a server
// that stops answering mid-read, a dropped connection. A real smbd, reached
// directly or through a loopback proxy that plays the broken network.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "db/fetch.h"
#include "db/library_spec.h"
#include "db/probe.h"
#include "smb/chunked_read.h"
#include "smb/connection_pool.h"
#include "smb/pool_key.h"
#include "smb/smb_client.h"
#include "smb/smb_context.h"
#include "smb_server_fixture.h"
#include "tcp_proxy.h"

namespace shelvix::smb::testing {
namespace {

using Clock = std::chrono::steady_clock;
using shelvix::testing::TcpProxy;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kFolder = "Some Author";
constexpr const char* kDbPath = "Some Author/metadata.db";

// A loopback port that refuses connections for as long as this lives: bound,
// so nothing else can take it, but never listening.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Another client holding the file open with deny-all sharing, so that every
// other open of it meets a sharing violation. A context of its own, but
// every call behind the library's lock: two contexts in use at once on two
// threads corrupt libsmbclient.
class DenyAllHold {
public:
    DenyAllHold(const std::string& address, std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {
        std::lock_guard lock(smbc_lock());
        ctx_ = smbc_new_context();
        if (!ctx_) {
            failure_ = "no context";
            return;
        }
        smbc_setDebug(ctx_, 0);
        smbc_setOptionUserData(ctx_, this);
        smbc_setFunctionAuthDataWithContext(ctx_, &DenyAllHold::auth);
        smbc_setOptionNoAutoAnonymousLogin(ctx_, 1);
        smbc_setOptionUseKerberos(ctx_, 0);
        smbc_setOptionFallbackAfterKerberos(ctx_, 0);
        smbc_setOptionUseCCache(ctx_, 0);
        smbc_setOptionOpenShareMode(ctx_, SMBC_SHAREMODE_DENY_ALL);
        if (!smbc_init_context(ctx_)) {
            failure_ = "init: " + std::to_string(errno);
            smbc_free_context(ctx_, 0);
            ctx_ = nullptr;
            return;
        }
        file_ = smbc_getFunctionOpen(ctx_)(ctx_, address.c_str(), O_RDONLY, 0);
        if (!file_) failure_ = "open: " + std::to_string(errno);
    }
    ~DenyAllHold() { release(); }
    DenyAllHold(const DenyAllHold&) = delete;
    DenyAllHold& operator=(const DenyAllHold&) = delete;

    const std::string& failure() const { return failure_; }

    void release() {
        std::lock_guard lock(smbc_lock());
        if (!ctx_) return;
        if (file_) smbc_getFunctionClose(ctx_)(ctx_, file_);
        smbc_free_context(ctx_, 1);
        ctx_ = nullptr;
        file_ = nullptr;
    }

private:
    static void auth(SMBCCTX* ctx, const char*, const char*, char*, int, char* user, int user_len, char* password,
                     int password_len) {
        const auto* self = static_cast<const DenyAllHold*>(smbc_getOptionUserData(ctx));
        std::snprintf(user, static_cast<std::size_t>(user_len), "%s", self->user_.c_str());
        std::snprintf(password, static_cast<std::size_t>(password_len), "%s", self->password_.c_str());
    }

    std::string user_;
    std::string password_;
    SMBCCTX* ctx_ = nullptr;
    SMBCFILE* file_ = nullptr;
    std::string failure_;
};

// Counts the server's "sharing violation" answers to opens (SMB2 CREATE)
// in the bytes passing the proxy, so a test sees how often the fetch tried.
// Fed on the proxy's thread only.
class SharingViolations {
public:
    void feed(std::size_t connection, std::string_view bytes) {
        Stream& stream = streams_[connection];
        while (!bytes.empty()) {
            if (stream.skip > 0) {
                const std::size_t n = std::min<std::size_t>(stream.skip, bytes.size());
                stream.skip -= n;
                bytes.remove_prefix(n);
                continue;
            }
            const std::size_t n = std::min(stream.want - stream.gathered.size(), bytes.size());
            stream.gathered.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (stream.gathered.size() < stream.want) break;
            if (stream.in_length) {
                // Direct TCP: a zero byte, then the message's length in three.
                const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(stream.gathered[i]); };
                const std::size_t length = (std::size_t{byte(1)} << 16) | (std::size_t{byte(2)} << 8) | byte(3);
                stream.want = std::min<std::size_t>(length, kHeaderBytes);
                stream.rest = length - stream.want;
                stream.in_length = false;
            } else {
                inspect(stream.gathered);
                stream.skip = stream.rest;
                stream.want = 4;
                stream.in_length = true;
            }
            stream.gathered.clear();
        }
    }
    int count() const { return count_.load(); }

private:
    static constexpr std::size_t kHeaderBytes = 16;  // up to the command
    static constexpr std::uint32_t kSharingViolation = 0xC0000043;
    static constexpr std::uint16_t kCreate = 5;

    struct Stream {
        std::string gathered;
        std::size_t want = 4;
        std::size_t rest = 0;
        std::size_t skip = 0;
        bool in_length = true;
    };

    // The first header of a message: the opens this looks for are never
    // compounded with other requests.
    void inspect(std::string_view header) {
        if (header.size() < kHeaderBytes || header.substr(0, 4) != "\xFESMB") return;
        const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(header[i])}; };
        const std::uint32_t status = byte(8) | (byte(9) << 8) | (byte(10) << 16) | (byte(11) << 24);
        const std::uint32_t command = byte(12) | (byte(13) << 8);
        if (command == kCreate && status == kSharingViolation) ++count_;
    }

    std::map<std::size_t, Stream> streams_;
    std::atomic<int> count_{0};
};

// Each test with an empty pool, and the pool emptied again before its server
// (and its proxy) go.
class FetchFaultTest : public SmbServerTest {
protected:
    void SetUp() override {
        pool().drop_all();
        SmbServerTest::SetUp();
    }
    void TearDown() override {
        if (proxy_) proxy_->resume();
        pool().drop_all();
        SmbServerTest::TearDown();
        proxy_.reset();
    }

    // A proxy in front of the server; the fetches of the test go through it.
    TcpProxy& proxy(TcpProxy::ServerTap tap = {}) {
        proxy_ = std::make_unique<TcpProxy>(server().port(), std::move(tap));
        EXPECT_TRUE(proxy_->ok()) << proxy_->failure();
        return *proxy_;
    }

    db::SmbLibrary library(std::string host, std::string share = "books", std::string folder = kFolder) const {
        return db::SmbLibrary::make(std::move(host), std::move(share), std::move(folder), server_user(),
                                    server_password(), "");
    }
    std::string server_user() const { return shelvix::testing::SmbTestServer::user(); }
    std::string server_password() const { return kPassword; }

    db::MetadataFetch fetch(const db::SmbLibrary& lib, FetchSinkPtr sink = nullptr) {
        return executor().run(db::fetch_metadata(lib, sink ? sink : std::make_shared<FetchSink>()));
    }
    std::future<db::MetadataFetch> fetch_async(const db::SmbLibrary& lib, FetchSinkPtr sink) {
        return std::async(std::launch::async, [this, lib, sink] { return fetch(lib, sink); });
    }

    static std::size_t idle(const db::SmbLibrary& lib) {
        return pool().idle_count(PoolKey::make(lib.login, lib.share));
    }

    std::string hold_address() {
        auto path = unc_path(server().host(), "books", kDbPath);
        if (!path) return "";
        auto address = smb_address(*path);
        return address ? *address : "";
    }

private:
    std::unique_ptr<TcpProxy> proxy_;
};

TEST_F(FetchFaultTest, EachRefusalReachesTheUserAsItsKindWithTheDatabaseAddress) {
    ASSERT_TRUE(server().put_file(kDbPath, "db"));
    ASSERT_TRUE(server().put_file("No Database/cover.jpg", "jpg"));
    const RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string host = server().host();
    const std::string closed = "127.0.0.1:" + std::to_string(refusing.port());

    db::SmbLibrary wrong_password = library(host);
    wrong_password.login.password = "not the password 42";

    using Kind = db::DbError::Kind;
    struct Case {
        const char* what;
        db::SmbLibrary lib;
        Kind kind;
        std::string text;
        bool got_connection;
    };
    const Case cases[] = {
        {"wrong password", wrong_password, Kind::LoginFailed,
         "SMB login failed for smb://" + host + "/books/Some Author/metadata.db.\n"
         "Check Settings \u2192 SMB user and password.\n"
         "EACCES (connect share): logon failure or access denied",
         false},
        {"missing share", library(host, "no-such-share"), Kind::NotFound,
         "Calibre database not found at smb://" + host + "/no-such-share/Some Author/metadata.db.\n"
         "Check Settings \u2192 SMB server and Calibre path.\n"
         "ENOENT (connect share): no such share, folder or file",
         false},
        {"missing metadata.db", library(host, "books", "No Database"), Kind::NotFound,
         "Calibre database not found at smb://" + host + "/books/No Database/metadata.db.\n"
         "Check Settings \u2192 SMB server and Calibre path.\n"
         "ENOENT (open): no such share, folder or file",
         true},
        {"closed port", library(closed), Kind::Unreachable,
         "Could not reach the Calibre database at smb://" + closed + "/books/Some Author/metadata.db.\n"
         "ECONNREFUSED (connect share): connection refused",
         false},
        {"empty host", library(""), Kind::Unreachable,
         "Could not reach the Calibre database at smb:///books/Some Author/metadata.db.\n"
         "bad UNC \\\\\\books: no server name",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sink = std::make_shared<FetchSink>();
        const auto started = Clock::now();
        const db::MetadataFetch fetched = fetch(c.lib, sink);
        const auto took = Clock::now() - started;
        ASSERT_FALSE(fetched.outcome);
        const db::DbError& error = fetched.outcome.error();
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.fmt(), c.text);
        EXPECT_EQ(error.fmt().find(c.lib.login.password), std::string::npos);
        EXPECT_EQ(fetched.figures.pooled, c.got_connection ? std::optional(false) : std::nullopt);
        EXPECT_EQ(fetched.figures.bytes, 0U);
        EXPECT_EQ(sink->snapshot().pooled, fetched.figures.pooled);
        EXPECT_EQ(idle(c.lib), 0U);
        // None of them waits on the network; the refused port is tried twice.
        EXPECT_LT(took, seconds(3));
    }
}

// The domain goes with the login: the server's own workgroup, in any case,
// and a blank domain, which is no domain, leave the login working.
TEST_F(FetchFaultTest, ALoginWithADomainReadsTheFile) {
    ASSERT_TRUE(server().put_file(kDbPath, "db"));
    for (const char* domain : {"WORKGROUP", "workgroup", "  "}) {
        SCOPED_TRACE(domain);
        db::SmbLibrary lib = library(server().host());
        lib.login.domain = domain;
        const db::MetadataFetch fetched = fetch(lib);
        ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().fmt();
        EXPECT_EQ(as_text(*fetched.outcome), "db");
    }
}

TEST_F(FetchFaultTest, AnEmptyHostFailsAtOnceWithoutAClientCall) {
    // Held, the library's lock would stop any call into libsmbclient: the
    // empty host must be refused before one.
    std::unique_lock held(smbc_lock());
    const auto started = Clock::now();
    auto fetching = std::async(std::launch::async, [&] { return fetch(library("")); });
    const auto status = fetching.wait_for(seconds(10));
    held.unlock();
    ASSERT_EQ(status, std::future_status::ready) << "waited on the library";
    const db::MetadataFetch fetched = fetching.get();
    ASSERT_FALSE(fetched.outcome);
    EXPECT_EQ(fetched.outcome.error().kind, db::DbError::Kind::Unreachable);
    EXPECT_LT(Clock::now() - started, seconds(2));
}

TEST_F(FetchFaultTest, AFileHeldByAnotherClientIsTriedThreeTimesThenASharingFailure) {
    const std::string bytes = random_bytes(5000, 1);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    auto violations = std::make_shared<SharingViolations>();
    TcpProxy& through = proxy([violations](std::size_t connection, std::string_view data) {
        violations->feed(connection, data);
    });
    DenyAllHold hold(hold_address(), server_user(), server_password());
    ASSERT_EQ(hold.failure(), "");

    const db::SmbLibrary lib = library(through.host());
    const auto started = Clock::now();
    const db::MetadataFetch fetched = fetch(lib);
    const auto took = Clock::now() - started;
    ASSERT_FALSE(fetched.outcome);
    const db::DbError& error = fetched.outcome.error();
    EXPECT_EQ(error.kind, db::DbError::Kind::Unreachable);
    EXPECT_EQ(error.fmt(), "Could not reach the Calibre database at smb://" + through.host() +
                               "/books/Some Author/metadata.db.\n"
                               "sharing violation: EBUSY (open): sharing violation: the file is in use by another "
                               "client");
    EXPECT_EQ(violations->count(), 3);
    // A pause of 1 s after each attempt, the last included.
    EXPECT_GE(took, milliseconds(3000));
    EXPECT_LT(took, seconds(40));
    EXPECT_EQ(fetched.figures.pooled, false);
    EXPECT_EQ(fetched.figures.bytes, 0U);
    EXPECT_EQ(through.accepted(), 1U) << "a sharing violation is no reason for a fresh connection";

    // Released, the same file reads at once.
    hold.release();
    const db::MetadataFetch after = fetch(lib);
    ASSERT_TRUE(after.outcome) << after.outcome.error().fmt();
    EXPECT_EQ(as_text(*after.outcome), bytes);
    EXPECT_EQ(violations->count(), 3);
}

TEST_F(FetchFaultTest, AHoldReleasedWithinTheRetriesLetsTheFetchSucceed) {
    const std::string bytes = random_bytes((2 << 20) + 7, 2);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    auto violations = std::make_shared<SharingViolations>();
    TcpProxy& through = proxy([violations](std::size_t connection, std::string_view data) {
        violations->feed(connection, data);
    });
    auto hold = std::make_unique<DenyAllHold>(hold_address(), server_user(), server_password());
    ASSERT_EQ(hold->failure(), "");

    const db::SmbLibrary lib = library(through.host());
    auto sink = std::make_shared<FetchSink>();
    const auto started = Clock::now();
    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(1200));
        hold->release();
    });
    const db::MetadataFetch fetched = fetch(lib, sink);
    const auto took = Clock::now() - started;
    releaser.join();
    ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().fmt();
    EXPECT_EQ(as_text(*fetched.outcome), bytes);
    EXPECT_GE(violations->count(), 1);
    EXPECT_LE(violations->count(), 2);
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, seconds(40));
    EXPECT_EQ(fetched.figures.pooled, false);
    EXPECT_EQ(fetched.figures.bytes, bytes.size());
    EXPECT_EQ(fetched.figures.chunks_done, 3U);
    EXPECT_EQ(sink->snapshot(), fetched.figures);
    // The connection that read the file goes back for the next fetch.
    EXPECT_EQ(idle(lib), 1U);
    EXPECT_EQ(through.accepted(), 1U);
}

// The server's answers stop after the first two chunks of an 8 MiB file
// while the sockets stay open.
TEST_F(FetchFaultTest, AServerStalledMidReadTimesOutAndItsConnectionIsNotReused) {
    constexpr std::uint64_t kChunks = 8;
    const std::string bytes = random_bytes(kChunks << 20, 4);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    TcpProxy& through = proxy();
    const db::SmbLibrary lib = library(through.host());

    // A pooled connection first: the stall then hits the pool's own.
    const db::MetadataFetch warm = fetch(lib);
    ASSERT_TRUE(warm.outcome) << warm.outcome.error().fmt();
    ASSERT_EQ(idle(lib), 1U);
    ASSERT_EQ(through.accepted(), 1U);

    through.stall_after((5 << 20) / 2);
    auto sink = std::make_shared<FetchSink>();
    const auto started = Clock::now();
    const db::MetadataFetch stalled = fetch(lib, sink);
    const auto took = Clock::now() - started;
    ASSERT_FALSE(stalled.outcome);
    const db::DbError& error = stalled.outcome.error();
    EXPECT_EQ(error.kind, db::DbError::Kind::Unreachable);
    const std::string text = error.fmt();
    EXPECT_TRUE(text.starts_with("Could not reach the Calibre database at smb://" + through.host() +
                                 "/books/Some Author/metadata.db.\n"))
        << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    EXPECT_GE(took, milliseconds(kCallTimeoutMs - 500));
    // The library's own time-outs end the read within the chunk's limit and
    // the fresh connection's two attempts after it within the load's.
    EXPECT_LT(milliseconds(stalled.figures.read_ms), kChunkTimeLimit + seconds(1));
    EXPECT_LT(took, seconds(30));
    EXPECT_EQ(sink->snapshot().chunks_done, 2U);
    EXPECT_EQ(stalled.figures.bytes, 0U);
    // Neither the stalled connection nor one made while the server was still
    // silent went back to the pool.
    EXPECT_EQ(idle(lib), 0U);

    through.resume();
    const std::size_t connections_before = through.accepted();
    const db::MetadataFetch after = fetch(lib);
    ASSERT_TRUE(after.outcome) << after.outcome.error().fmt();
    EXPECT_TRUE(as_text(*after.outcome) == bytes);
    EXPECT_EQ(after.figures.pooled, false);
    EXPECT_GT(through.accepted(), connections_before);
    EXPECT_EQ(idle(lib), 1U);
}

// Every connection's first answer comes 8 s after its first request, as
// from a NAS that wakes its disks: the fetch waits for it and reads the file
// whole on that one connection, and so does a listing (the probe's) on a
// connection of its own within the probe's limit.
TEST_F(FetchFaultTest, AServerSlowToGiveItsFirstAnswerIsReadWhole) {
    const std::string bytes = random_bytes((2 << 20) + 5, 12);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    TcpProxy& through = proxy();
    through.delay_first_answer(seconds(8));
    const db::SmbLibrary lib = library(through.host());

    const auto started = Clock::now();
    const db::MetadataFetch fetched = fetch(lib);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().fmt();
    EXPECT_TRUE(as_text(*fetched.outcome) == bytes);
    EXPECT_GE(took, seconds(8)) << "the first answer was not held back";
    EXPECT_LT(took, seconds(30)) << "the load's limit";
    EXPECT_EQ(fetched.figures.chunks_done, 3U);
    EXPECT_EQ(through.accepted(), 1U) << "no attempt gave up on the first connection";

    pool().drop_all();
    const auto listed = executor().run(with_timeout(db::current_stamp(lib), db::kProbeLimit));
    ASSERT_TRUE(listed) << "the probe's limit";
    ASSERT_TRUE(*listed) << listed->error().fmt();
    EXPECT_EQ(listed->value().size, bytes.size());
    EXPECT_EQ(through.accepted(), 2U);
}

// The limit is asked of the file's size at the open and again once it is
// read: one that grew past it meanwhile is refused, though only its size at
// the open was read.
TEST_F(FetchFaultTest, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
    const std::string bytes = random_bytes(2 << 20, 13);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    TcpProxy& through = proxy();
    through.throttle(1 << 20);
    const SmbLogin slow{through.host(), server_user(), server_password(), ""};

    auto sink = std::make_shared<FetchSink>();
    auto fetching = std::async(std::launch::async, [&] {
        return executor().run(fetch_file(slow, "books", kDbPath, sink, 3 << 20));
    });
    const auto deadline = Clock::now() + seconds(20);
    while (sink->snapshot().chunks_done < 1 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(sink->snapshot().chunks_done, 1U) << "the read was to be under way";
    std::ofstream(server().share_dir() / kDbPath, std::ios::binary | std::ios::app) << random_bytes(2 << 20, 14);

    ASSERT_EQ(fetching.wait_for(seconds(30)), std::future_status::ready);
    const FileFetch fetched = fetching.get();
    ASSERT_FALSE(fetched.outcome);
    EXPECT_EQ(fetched.outcome.error(), (SmbFailure{SmbFailureKind::TooLarge, "unusable size 4194304"}));
    EXPECT_EQ(sink->snapshot().chunks_done, 2U) << "the size at the open was read";
    EXPECT_FALSE(fetched.version);
}

// A slow link, 108 KiB/s: a chunk takes about 9.5 s, longer than the
// library's time-out for one call but not the chunk's own limit.
TEST_F(FetchFaultTest, ASlowServerWithinTheChunkLimitIsReadWhole) {
    const std::string bytes = random_bytes((1 << 20) + (64 << 10), 7);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    TcpProxy& through = proxy();
    const db::SmbLibrary lib = library(through.host());
    const db::MetadataFetch warm = fetch(lib);
    ASSERT_TRUE(warm.outcome) << warm.outcome.error().fmt();

    through.throttle(108 << 10);
    auto sink = std::make_shared<FetchSink>();
    const auto started = Clock::now();
    const db::MetadataFetch slow = fetch(lib, sink);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(slow.outcome) << slow.outcome.error().fmt();
    EXPECT_TRUE(as_text(*slow.outcome) == bytes);
    EXPECT_GT(took, milliseconds(kCallTimeoutMs)) << "the link was not slow enough to show anything";
    EXPECT_EQ(slow.figures.pooled, true);
    EXPECT_EQ(slow.figures.chunks_done, 2U);
    EXPECT_EQ(through.accepted(), 1U);
}

// 95 KiB/s: each call into the library is answered within its time-out, but
// a chunk takes longer than its limit, which abandons the call: that
// connection, and the fresh one tried after it, never reach the pool.
TEST_F(FetchFaultTest, AServerTooSlowForTheChunkLimitIsAbandonedAndNotPooled) {
    const std::string bytes = random_bytes(2 << 20, 8);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    TcpProxy& through = proxy();
    const db::SmbLibrary lib = library(through.host());
    const db::MetadataFetch warm = fetch(lib);
    ASSERT_TRUE(warm.outcome) << warm.outcome.error().fmt();
    ASSERT_EQ(idle(lib), 1U);

    through.throttle(95 << 10);
    auto sink = std::make_shared<FetchSink>();
    const auto started = Clock::now();
    const db::MetadataFetch slow = fetch(lib, sink);
    const auto took = Clock::now() - started;
    ASSERT_FALSE(slow.outcome);
    EXPECT_EQ(slow.outcome.error().kind, db::DbError::Kind::Unreachable);
    EXPECT_EQ(slow.outcome.error().fmt(),
              "Could not reach the Calibre database at smb://" + through.host() + "/books/Some Author/metadata.db.\n"
              "chunk read timed out after 10s (chunk 1/2, 2097152 bytes)");
    // Two reads, each given up at its first chunk's limit.
    EXPECT_GE(took, 2 * kChunkTimeLimit);
    EXPECT_LT(took, seconds(60));
    EXPECT_EQ(slow.figures.pooled, false);
    EXPECT_EQ(sink->snapshot().chunks_done, 0U);
    EXPECT_EQ(idle(lib), 0U);
    EXPECT_EQ(through.accepted(), 2U);

    through.resume();
    const db::MetadataFetch after = fetch(lib);
    ASSERT_TRUE(after.outcome) << after.outcome.error().fmt();
    EXPECT_TRUE(as_text(*after.outcome) == bytes);
    EXPECT_EQ(after.figures.pooled, false);
    EXPECT_EQ(through.accepted(), 3U);
}

TEST_F(FetchFaultTest, AnIdleConnectionCutByTheNetworkIsReplacedByAFreshOne) {
    const std::string bytes = random_bytes(3000, 5);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    TcpProxy& through = proxy();
    const db::SmbLibrary lib = library(through.host());
    const db::MetadataFetch warm = fetch(lib);
    ASSERT_TRUE(warm.outcome) << warm.outcome.error().fmt();
    ASSERT_EQ(idle(lib), 1U);

    through.cut();
    EXPECT_EQ(through.open_connections(), 0U);
    auto sink = std::make_shared<FetchSink>();
    const db::MetadataFetch fetched = fetch(lib, sink);
    ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().fmt();
    EXPECT_EQ(as_text(*fetched.outcome), bytes);
    EXPECT_EQ(fetched.figures.pooled, false);
    EXPECT_EQ(sink->snapshot().pooled, false);
    EXPECT_EQ(fetched.figures.bytes, bytes.size());
    EXPECT_EQ(through.accepted(), 2U);
    EXPECT_EQ(idle(lib), 1U);

    // The fresh connection took the cut one's place.
    const db::MetadataFetch next = fetch(lib);
    ASSERT_TRUE(next.outcome) << next.outcome.error().fmt();
    EXPECT_EQ(next.figures.pooled, true);
    EXPECT_EQ(through.accepted(), 2U);
}

TEST_F(FetchFaultTest, AConnectionCutMidReadFailsOverWithEveryByte) {
    constexpr std::uint64_t kChunks = 6;
    const std::string bytes = random_bytes(kChunks << 20, 6);
    ASSERT_TRUE(server().put_file(kDbPath, bytes));
    TcpProxy& through = proxy();
    const db::SmbLibrary lib = library(through.host());
    const db::MetadataFetch warm = fetch(lib);
    ASSERT_TRUE(warm.outcome) << warm.outcome.error().fmt();

    // Held after two and a half chunks, then dropped: the read is cut in the
    // middle of a chunk.
    through.stall_after((5 << 20) / 2);
    auto sink = std::make_shared<FetchSink>();
    auto fetching = fetch_async(lib, sink);
    const auto deadline = Clock::now() + seconds(20);
    while (sink->snapshot().chunks_done < 2 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(sink->snapshot().chunks_done, 2U);
    through.cut();
    through.resume();

    ASSERT_EQ(fetching.wait_for(seconds(40)), std::future_status::ready);
    const db::MetadataFetch fetched = fetching.get();
    ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().fmt();
    EXPECT_TRUE(as_text(*fetched.outcome) == bytes);
    EXPECT_EQ(fetched.figures.pooled, false);
    EXPECT_EQ(fetched.figures.bytes, bytes.size());
    EXPECT_EQ(fetched.figures.chunks_done, kChunks);
    EXPECT_EQ(through.accepted(), 2U);
    EXPECT_EQ(idle(lib), 1U);
}

}  // namespace
}  // namespace shelvix::smb::testing
