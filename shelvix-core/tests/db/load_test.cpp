/*
 * Checks load_library, which decides whether a library's bytes come from the kept copy or from the
 * source. A local library is read directly and leaves the data folder alone. An SMB library is
 * answered from its own copy unless the caller asks for a fresh load; otherwise the server is
 * read, and a successful read renews the copy and the stamp. The tests tell the two paths apart by
 * the copy_hit fact, by figures left at their defaults, and by the files on disk. Several of them
 * chain loads, so each step relies on the files the earlier ones left.
 */
#include "db/load.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "data_home.h"
#include "db/cached_copy.h"
#include "db/copy_source.h"
#include "db/open.h"
#include "executor.h"
#include "smb_library_server.h"
#include "tcp_proxy.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;
using testing::Executor;
using testing::TempDir;
using testing::read_text;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class LoadTest : public testing::DataHomeTest {
protected:
    Executor executor_;
    // One sink can serve all local loads of a test, because a local load must leave it untouched.
    smb::FetchSinkPtr sink_ = std::make_shared<smb::FetchSink>();
};

TEST_F(LoadTest, LocalLibraryIsReadDirectlyWithoutTheDataFolder) {
    TempDir dir;
    std::ofstream(dir.path() / "metadata.db", std::ios::binary) << "local bytes";
    // A local library has no copy to bypass, so the fresh flag must make no difference.
    for (bool fresh : {false, true}) {
        LibraryLoad load =
            executor_.run(load_library(testing::local_library(dir.path().string()), sink_, fresh));
        ASSERT_TRUE(load.outcome) << load.outcome.error().fmt();
        EXPECT_EQ(text_of(load.outcome->bytes), "local bytes");
        const LoadFacts& facts = load.outcome->facts;
        EXPECT_FALSE(facts.copy_hit || facts.copy_stale);
        EXPECT_EQ(facts.copy_ms + facts.copy_age_secs, 0u);
        EXPECT_EQ(load.figures.bytes, 11u);
        EXPECT_FALSE(load.figures.pooled.has_value());
    }
    EXPECT_EQ(sink_->snapshot(), smb::FetchStats{});
    // Checks the parent, so creating just the outer folder on the way to the data folder would be
    // noticed as well.
    EXPECT_FALSE(fs::exists(data_dir().parent_path())) << "a local load must not touch the data folder";
}

TEST_F(LoadTest, MissingLocalDatabaseIsNotFoundWithoutTheDataFolder) {
    TempDir dir;
    LibraryLoad load = executor_.run(load_library(testing::local_library(dir.path().string()), sink_, false));
    ASSERT_FALSE(load.outcome);
    EXPECT_EQ(load.outcome.error().kind, DbError::Kind::NotFound);
    EXPECT_EQ(load.outcome.error().location, "file://" + (dir.path() / "metadata.db").string());
    EXPECT_EQ(load.figures.bytes, 0u);
    EXPECT_FALSE(fs::exists(data_dir().parent_path()));
}

// Against a real server: what a load reads, keeps and answers.
class SmbLoadTest : public testing::SmbLibraryTest {
protected:
    // A new sink for each load keeps the figures of one load out of the next. The executor is
    // shared by the loads of a test.
    LibraryLoad load(const SmbLibrary& library, bool fresh) {
        return executor_.run(load_library(library, std::make_shared<smb::FetchSink>(), fresh));
    }
    LibraryLoad load_local(const TempDir& dir) {
        return executor_.run(
            load_library(testing::local_library(dir.path().string()), std::make_shared<smb::FetchSink>(), false));
    }
    testing::Executor executor_;
};

// Nobody listens at port 1: every server read fails at once, so these show
// which loads answer from the copy and which go to the server.
TEST_F(SmbLoadTest, TheCopyAnswersUnlessFresh) {
    const SmbLibrary library = SmbLibrary::make("127.0.0.1:1", "books", "Calibre", "u", "p", "");
    struct Case {
        const char* name;
        bool fresh;
        // No value means there is no copy file; an empty string means a file of zero bytes.
        std::optional<std::string> copy;
        bool copy_answers;
    };
    const Case cases[] = {
        {"not fresh, copy present", false, "copy bytes", true},
        {"not fresh, empty copy", false, "", false},
        {"not fresh, no copy", false, std::nullopt, false},
        {"fresh, copy present", true, "copy bytes", false},
    };
    for (const auto& c : cases) {
        // The cases share one data folder, so the copy and its record from the case before must go
        // first.
        fs::remove(cache_db_path());
        fs::remove(copy_source_path());
        if (c.copy) {
            // Keeping empty bytes stores nothing, not even the record. The empty case therefore
            // keeps "x" to get a valid record and then cuts the file to zero, so that only its
            // emptiness can turn it down.
            const std::string kept = c.copy->empty() ? "x" : *c.copy;
            keep_library_copy(library, Bytes(kept.begin(), kept.end()));
            if (c.copy->empty()) std::ofstream(cache_db_path(), std::ios::binary | std::ios::trunc);
            // Even a very old copy answers.
            const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86400 * 30, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, cache_db_path().c_str(), times, 0), 0);
        }

        auto sink = std::make_shared<smb::FetchSink>();
        LibraryLoad load = executor_.run(load_library(library, sink, c.fresh));
        if (c.copy_answers) {
            ASSERT_TRUE(load.outcome) << c.name << ": " << load.outcome.error().fmt();
            EXPECT_EQ(text_of(load.outcome->bytes), *c.copy) << c.name;
            const LoadFacts& facts = load.outcome->facts;
            EXPECT_TRUE(facts.copy_hit) << c.name;
            EXPECT_FALSE(facts.copy_stale) << c.name;
            // 30 days are 2592000 seconds. The extra minute covers the time between setting the
            // file's time and reading it.
            EXPECT_GE(facts.copy_age_secs, 86400u * 30) << c.name;
            EXPECT_LT(facts.copy_age_secs, 86400u * 30 + 60) << c.name;
            EXPECT_EQ(load.figures, smb::FetchStats{}) << c.name << ": the server is not contacted";
            EXPECT_EQ(sink->snapshot(), smb::FetchStats{}) << c.name;
        } else {
            ASSERT_FALSE(load.outcome) << c.name;
            // This error can only come from trying the server, so it proves that the copy was
            // passed over.
            EXPECT_EQ(load.outcome.error().kind, DbError::Kind::Unreachable) << c.name;
            EXPECT_EQ(load.outcome.error().location, "smb://127.0.0.1:1/books/Calibre/metadata.db") << c.name;
        }
        if (c.copy) {
            // The failed server read must not touch the copy, whether it holds bytes or is empty.
            EXPECT_EQ(read_text(cache_db_path()), *c.copy) << c.name << ": the copy must stay as it was";
        }
        EXPECT_FALSE(fs::exists(stamp_path())) << c.name << ": no stamp without a server read";
    }
}

TEST_F(SmbLoadTest, AServerReadKeepsTheCopyAndTheStampWhichLaterLoadsUse) {
    put_fixture_library();
    const std::string served = read_file(testing::fixture_library() / "metadata.db");

    // Not fresh, but there is no copy yet, so this load has to go to the server.
    LibraryLoad first = load(library(), false);
    ASSERT_TRUE(first.outcome) << first.outcome.error().fmt();
    EXPECT_EQ(text_of(first.outcome->bytes), served);
    EXPECT_FALSE(first.outcome->facts.copy_hit || first.outcome->facts.copy_stale);
    EXPECT_EQ(first.figures.bytes, served.size());
    // False means that a new connection was made. No value would mean that none was obtained, as
    // for a local load or an answer from the copy.
    EXPECT_EQ(first.figures.pooled, false);
    EXPECT_EQ(read_text(cache_db_path()), served);
    struct stat on_server {};
    // The expected stamp is built from the file in the server's own folder, so it checks the size
    // and time that came over SMB and not just the stamp's format.
    ASSERT_EQ(::stat((server().share_dir() / "Calibre" / "metadata.db").c_str(), &on_server), 0);
    EXPECT_EQ(read_text(stamp_path()),
              std::to_string(served.size()) + ":" + std::to_string(on_server.st_mtime) + "\n");

    // The server changes; a load that is not fresh still answers from the copy.
    const Bytes changed = testing::changed_fixture_bytes("DELETE FROM books WHERE id = 14;");
    put_metadata(changed);
    LibraryLoad second = load(library(), false);
    ASSERT_TRUE(second.outcome) << second.outcome.error().fmt();
    EXPECT_TRUE(second.outcome->facts.copy_hit);
    EXPECT_EQ(text_of(second.outcome->bytes), served);
    EXPECT_EQ(second.figures, smb::FetchStats{});

    // A fresh load reads the server again and renews both files.
    LibraryLoad fresh = load(library(), true);
    ASSERT_TRUE(fresh.outcome) << fresh.outcome.error().fmt();
    EXPECT_EQ(fresh.outcome->bytes, changed);
    EXPECT_EQ(fresh.figures.pooled, true) << "the first load's connection was pooled";
    EXPECT_EQ(read_text(cache_db_path()), text_of(changed));
    // Only the size before the colon is compared here; the full line was checked after the first
    // load.
    EXPECT_EQ(read_text(stamp_path()).rfind(std::to_string(changed.size()) + ":", 0), 0u);
}

// A read whose bytes cannot become the copy (here the writers' lock cannot
// be had) keeps no stamp: the old copy stays, and a stamp of the new file
// beside it would make the probe call the old books current.
TEST_F(SmbLoadTest, ABytesReadThatCannotBeKeptLeavesNoStampBesideTheOldCopy) {
    put_fixture_library();
    // Leaves the old copy and its stamp in place, the state that the failing write has to deal
    // with.
    ASSERT_TRUE(load(library(), false).outcome);
    const std::string old_copy = read_text(cache_db_path());
    ASSERT_TRUE(fs::exists(stamp_path()));

    const Bytes changed = testing::changed_fixture_bytes("DELETE FROM books WHERE id = 14;");
    put_metadata(changed);
    // The name has to be free first, as create_directories fails on an existing file. A folder
    // cannot be opened as a lock file, and having a folder inside keeps a plain remove from
    // clearing it.
    fs::remove(data_dir() / "smb-metadata.lock");
    fs::create_directories(data_dir() / "smb-metadata.lock" / "in the way");
    LibraryLoad fresh = load(library(), true);
    ASSERT_TRUE(fresh.outcome) << fresh.outcome.error().fmt();
    EXPECT_EQ(fresh.outcome->bytes, changed) << "the load still answers with what it read";
    EXPECT_EQ(read_text(cache_db_path()), old_copy);
    // Not renewing the stamp would not be enough: the first load wrote one, so it has to be gone.
    EXPECT_FALSE(fs::exists(stamp_path()));
}

TEST_F(SmbLoadTest, AnotherLibrarysCopyIsNeverServed) {
    put_fixture_library("Calibre");
    ASSERT_TRUE(load(library("Calibre"), false).outcome);

    // A library in another folder of the same share, not there (yet): its
    // load fails rather than showing the first library's books.
    LibraryLoad other = load(library("Elsewhere"), false);
    ASSERT_FALSE(other.outcome);
    EXPECT_EQ(other.outcome.error().kind, DbError::Kind::NotFound);
    EXPECT_EQ(other.outcome.error().location,
              "smb://" + server().host() + "/books/Elsewhere/metadata.db");

    // Once it is there it is read from the server, and then its copy serves it.
    put_metadata(testing::changed_fixture_bytes("DELETE FROM books WHERE id = 14;"), "Elsewhere");
    LibraryLoad read = load(library("Elsewhere"), false);
    ASSERT_TRUE(read.outcome) << read.outcome.error().fmt();
    EXPECT_FALSE(read.outcome->facts.copy_hit);
    EXPECT_TRUE(load(library("Elsewhere"), false).outcome->facts.copy_hit);
    // There is one copy for all libraries, so going back costs another server read.
    LibraryLoad back = load(library("Calibre"), false);
    ASSERT_TRUE(back.outcome);
    EXPECT_FALSE(back.outcome->facts.copy_hit) << "the copy now belongs to the other folder";
}

TEST_F(SmbLoadTest, AFreshLoadNeverAnswersFromTheCopyAndAFailedReadWritesNothing) {
    put_fixture_library();
    ASSERT_TRUE(load(library(), false).outcome);
    const std::string stamp = read_text(stamp_path());
    // The assertion makes sure the file was really there, so the error below comes from its
    // removal and not from a wrong path.
    ASSERT_TRUE(fs::remove(server().share_dir() / "Calibre" / "metadata.db"));

    LibraryLoad stale = load(library(), true);
    ASSERT_FALSE(stale.outcome) << "a fresh load never answers from the copy";
    EXPECT_EQ(stale.outcome.error().kind, DbError::Kind::NotFound);

    // Without a copy a refused login is the load's error.
    fs::remove(cache_db_path());
    // The first load logged in to the same server with the right password; that connection must
    // not let this load through.
    LibraryLoad refused = load(library("Calibre", "wrong password"), false);
    ASSERT_FALSE(refused.outcome);
    EXPECT_EQ(refused.outcome.error().kind, DbError::Kind::LoginFailed);
    EXPECT_FALSE(fs::exists(cache_db_path())) << "nothing is written after a failed read";
    // The stamp from the first load outlasts both failed loads unchanged.
    EXPECT_EQ(read_text(stamp_path()), stamp);
}

// A metadata.db that the local read would refuse for its size is refused
// from its size at the open, with the local library's message: nothing of it
// passes the proxy beyond the SMB exchange, and nothing is kept.
TEST_F(SmbLoadTest, AnOversizedDatabaseIsRefusedUnreadAndNothingIsKept) {
    // Stands between client and server to count what the server sends, which shows whether the
    // file's contents were transferred.
    testing::TcpProxy proxy(server().port());
    ASSERT_TRUE(proxy.ok()) << proxy.failure();
    TempDir local;
    // The first size is 2147483648 bytes. The second is the limit itself, which is already
    // refused, so a usable file must be smaller than kMaxDatabaseBytes.
    for (const std::uint64_t size : {std::uint64_t{2} << 30, std::uint64_t{kMaxDatabaseBytes}}) {
        SCOPED_TRACE(size);
        // Sparse: the share holds the size without the bytes.
        ASSERT_TRUE(server().put_file("Calibre/metadata.db", ""));
        fs::resize_file(server().share_dir() / "Calibre" / "metadata.db", size);
        // Truncates the file left by the round before; resize_file then gives it the same size as
        // the one on the share.
        std::ofstream(local.path() / "metadata.db", std::ios::binary | std::ios::trunc).close();
        fs::resize_file(local.path() / "metadata.db", size);

        // The proxy counts on through both rounds, so only the difference belongs to this load.
        const std::uint64_t before = proxy.server_bytes();
        const LibraryLoad refused = load(library_at(proxy.host()), false);
        ASSERT_FALSE(refused.outcome);
        EXPECT_EQ(refused.outcome.error().fmt(), "Calibre database unreadable: unusable size " + std::to_string(size));
        const LibraryLoad local_load = load_local(local);
        ASSERT_FALSE(local_load.outcome);
        // Neither message names a location, so the two texts can be equal word for word.
        EXPECT_EQ(refused.outcome.error().fmt(), local_load.outcome.error().fmt());
        // 65536 bytes are plenty for connecting, logging in and opening, but tiny beside the
        // 2147483648 bytes of the first round.
        EXPECT_LT(proxy.server_bytes() - before, std::uint64_t{64} << 10) << "only the SMB exchange";
        EXPECT_EQ(refused.figures.bytes, 0u);
        // This also keeps the rounds apart: with no copy kept, the second load has to ask the
        // server again.
        EXPECT_FALSE(fs::exists(cache_db_path()));
        EXPECT_FALSE(fs::exists(stamp_path()));
    }
}

}  // namespace
}  // namespace shelvix::db
