/*
 * Tests the check that tells whether the last copy read from the server is out of date. A stamp is
 * a file's size and modification time written as "size:seconds"; a fresh load records the stamp of
 * the file it read, and a later probe lists the library folder and compares the entry it finds
 * with that record. The tests with a server therefore depend on order: put the file, load, change
 * the file, probe again. The last two tests take the two pure steps alone, finding the entry in a
 * listing and comparing stamps.
 */
#include "db/probe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "data_home.h"
#include "db/load.h"
#include "executor.h"
#include "smb_library_server.h"
#include "tcp_proxy.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;
using testing::Executor;

class ProbeTest : public testing::DataHomeTest {
protected:
    Executor executor_;
};

// The library path does not exist, so a probe that needed to read it could not succeed. The
// missing data folder at the end shows that nothing was created there either.
TEST_F(ProbeTest, LocalLibraryIsNeverStaleAndTouchesNothing) {
    auto probe = executor_.run(probe_stale(testing::local_library("/no/such/library")));
    ASSERT_TRUE(probe) << probe.error().fmt();
    EXPECT_FALSE(probe->stale);
    EXPECT_EQ(probe->stamp, "");
    EXPECT_EQ(probe->recorded, "");
    EXPECT_FALSE(fs::exists(data_dir().parent_path())) << "the stamp file must not be looked for";
}

// Against a real server: the probe compares the server file with the stamp
// that the last server read recorded.
class SmbProbeTest : public testing::SmbLibraryTest {
protected:
    // Blocks until the probe has ended. The stall test passes its own limit so that the time it
    // has to wait is known.
    DbResult<StaleProbe> probe(const SmbLibrary& library,
                               std::chrono::milliseconds limit = kProbeLimit) {
        return executor_.run(probe_stale(library, limit));
    }
    // Leaves a recorded stamp behind for the next probe. A failed ASSERT here returns from this
    // helper only, and the calling test goes on.
    void load_fresh() {
        auto load = executor_.run(load_library(library(), std::make_shared<smb::FetchSink>(), true));
        ASSERT_TRUE(load.outcome) << load.outcome.error().fmt();
    }
    Executor executor_;
};

TEST_F(SmbProbeTest, StaleUntilAServerReadRecordsTheStampAndAgainWhenTheServerFileChanges) {
    put_fixture_library();
    const auto first = probe(library());
    ASSERT_TRUE(first) << first.error().fmt();
    EXPECT_TRUE(first->stale) << "no stamp recorded yet";
    EXPECT_EQ(first->recorded, "");
    const auto size = fs::file_size(server().share_dir() / "Calibre" / "metadata.db");
    // rfind from position 0 matches only at the start, so this checks the size before the colon.
    // The time is left open because it depends on when the fixture was put there.
    EXPECT_EQ(first->stamp.rfind(std::to_string(size) + ":", 0), 0u) << first->stamp;

    load_fresh();
    const auto current = probe(library());
    ASSERT_TRUE(current) << current.error().fmt();
    EXPECT_FALSE(current->stale);
    EXPECT_EQ(current->recorded, current->stamp);
    // The server file was not touched in between, so the load must not alter what a probe sees.
    EXPECT_EQ(current->stamp, first->stamp);

    // Calibre rewrites the file: SQLite keeps its size, the time moves on.
    put_metadata(testing::changed_fixture_bytes("DELETE FROM books WHERE id = 14;"));
    const fs::path on_server = server().share_dir() / "Calibre" / "metadata.db";
    // Stamps count whole seconds and the size stays the same, so a rewrite within the same second
    // as the first put could give an equal stamp. Five seconds forward rules that out.
    fs::last_write_time(on_server, fs::last_write_time(on_server) + std::chrono::seconds(5));
    const auto changed = probe(library());
    ASSERT_TRUE(changed) << changed.error().fmt();
    EXPECT_TRUE(changed->stale);
    // Still the old stamp: a probe reports what it sees but does not record it, or the next one
    // would call the outdated copy current.
    EXPECT_EQ(changed->recorded, first->stamp);
    EXPECT_NE(changed->stamp, first->stamp);
}

// The server's metadata.db is replaced, a new file renamed over it, while a
// fresh load reads it through a slow link: the load keeps the bytes of the
// file it opened, and its stamp, so the next probe calls them stale.
TEST_F(SmbProbeTest, AFileReplacedWhileALoadReadsItIsStaleToTheNextProbe) {
    testing::TcpProxy proxy(server().port());
    ASSERT_TRUE(proxy.ok()) << proxy.failure();
    const SmbLibrary through = library_at(proxy.host());
    // Gives each version a fixed modification time, so that the expected stamps can be spelled out
    // below.
    const auto put_version = [&](const Bytes& bytes, const std::string& name, time_t mtime) {
        ASSERT_TRUE(server().put_file("Calibre/" + name, std::string(bytes.begin(), bytes.end())));
        // The first entry is the access time, left as it is; the second is the modification time.
        const timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (server().share_dir() / "Calibre" / name).c_str(), times, 0), 0);
    };
    // Some 4.5 MiB, so the read is under way for a while at 2 MiB/s.
    const Bytes opened =
        testing::changed_fixture_bytes("CREATE TABLE pad(x); INSERT INTO pad VALUES (zeroblob(4 << 20));");
    put_version(opened, "metadata.db", 1700000000);
    const Bytes newer = testing::changed_fixture_bytes("DELETE FROM books WHERE id = 14;");
    // Uploaded in full under another name before the link is slowed, so that the swap during the
    // load is a single rename.
    put_version(newer, "metadata.db.new", 1700000005);
    proxy.throttle(2 << 20);

    auto sink = std::make_shared<smb::FetchSink>();
    // The load runs on its own thread while this one watches the sink. The executor is not used
    // here again until loading.get() has returned.
    auto loading = std::async(std::launch::async, [&] { return executor_.run(load_library(through, sink, true)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A finished chunk proves that the load has the file open. The deadline keeps a load that
    // never starts from hanging the test.
    while (sink->snapshot().chunks_done < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(sink->snapshot().chunks_done, 1u) << "the read was to be under way";
    const fs::path folder = server().share_dir() / "Calibre";
    // Done directly in the share's folder. The name now leads to the new file, while a handle
    // already open keeps reading the old one.
    fs::rename(folder / "metadata.db.new", folder / "metadata.db");
    const LibraryLoad loaded = loading.get();
    proxy.resume();
    ASSERT_TRUE(loaded.outcome) << loaded.outcome.error().fmt();
    EXPECT_EQ(loaded.outcome->bytes, opened) << "the open file is read whole";

    const auto after = probe(through);
    ASSERT_TRUE(after) << after.error().fmt();
    EXPECT_TRUE(after->stale);
    // The recorded stamp must belong to the bytes that were read. Were it taken by name after the
    // read, it would be the newer file's, and the probe would call the old bytes current.
    EXPECT_EQ(after->recorded, std::to_string(opened.size()) + ":1700000000");
    EXPECT_EQ(after->stamp, std::to_string(newer.size()) + ":1700000005");

    // The fresh load that the answer calls for brings the new file and its stamp.
    const LibraryLoad reloaded = executor_.run(load_library(through, std::make_shared<smb::FetchSink>(), true));
    ASSERT_TRUE(reloaded.outcome) << reloaded.outcome.error().fmt();
    EXPECT_EQ(reloaded.outcome->bytes, newer);
    const auto current = probe(through);
    ASSERT_TRUE(current) << current.error().fmt();
    EXPECT_FALSE(current->stale);
}

TEST_F(SmbProbeTest, FailuresOfTheListingAreTheProbesAndNameNoLocation) {
    put_fixture_library();
    struct Case {
        const char* name;
        SmbLibrary library;
        DbError::Kind kind;
    };
    const Case cases[] = {
        {"missing folder", library("Nowhere"), DbError::Kind::NotFound},
        {"wrong password", library("Calibre", "wrong password"), DbError::Kind::LoginFailed},
        {"missing share", SmbLibrary::make(server().host(), "nosuchshare", "Calibre", "reader", kPassword, ""),
         DbError::Kind::NotFound},
    };
    for (const auto& c : cases) {
        const auto probed = probe(c.library);
        ASSERT_FALSE(probed) << c.name;
        EXPECT_EQ(probed.error().kind, c.kind) << c.name << ": " << probed.error().fmt();
        // Here the folder itself could not be listed, so there is no file to name; the case below,
        // where the listing works but lacks the file, does name it.
        EXPECT_EQ(probed.error().location, "") << c.name;
    }

    // The folder still lists without error, so NotFound has to come from the search through its
    // entries.
    ASSERT_TRUE(fs::remove(server().share_dir() / "Calibre" / "metadata.db"));
    const auto unlisted = probe(library());
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().kind, DbError::Kind::NotFound);
    EXPECT_EQ(unlisted.error().location, "metadata.db");
    EXPECT_EQ(unlisted.error().detail, "metadata.db not listed in the library folder");
}

TEST_F(SmbProbeTest, AServerThatStallsIsGivenUpAtTheLimit) {
    put_fixture_library();
    ASSERT_TRUE(probe(library()));  // a pooled connection to the server now exists
    // Every smbd process stops: neither the pooled connection nor a new one is answered.
    const auto processes = server().processes();
    // A stopped process keeps its sockets open, so the client meets silence rather than a refused
    // or reset connection, and only the limit can end the wait.
    for (pid_t pid : processes) ::kill(pid, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    const auto stalled = probe(library(), std::chrono::milliseconds(1500));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Resumed before the first assertion, since a failing ASSERT would return and leave the server
    // stopped.
    for (pid_t pid : processes) ::kill(pid, SIGCONT);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, DbError::Kind::Unreachable);
    // The message gives whole seconds: the limit of 1500 ms appears as 2 s, not cut down to 1.
    EXPECT_EQ(stalled.error().fmt(), "Could not reach the Calibre database at smb://" + server().host() +
                                         "/books/Calibre/metadata.db.\ntimed out: the server did not answer "
                                         "within 2 s");
    EXPECT_LT(waited, std::chrono::seconds(4)) << "the probe waited for the server's own time-out";
}

TEST(FindMetadataStamp, FirstEntryNamedMetadataDbInAnyAsciiCase) {
    using Entries = std::vector<FolderEntry>;
    struct Case {
        const char* name;
        Entries entries;
        std::optional<Stamp> expected;
    };
    // Entries hold name, size, time and whether it is a folder. The name must match as a whole
    // with only ASCII letters folded: METADATA.DB with 12 and 345 gives {12, 345}, while a suffix,
    // a leading space or an accented letter gives nothing.
    const Case cases[] = {
        {"empty folder", {}, std::nullopt},
        {"upper case", {{"books", 1, 1, true}, {"METADATA.DB", 12, 345, false}}, Stamp{12, 345}},
        {"mixed case, negative time", {{"Metadata.Db", 7, -1, false}}, Stamp{7, -1}},
        {"first of two wins, folders count", {{"metadata.db", 1, 2, true}, {"metadata.db", 3, 4, false}},
         Stamp{1, 2}},
        {"near names",
         {{"metadata.db-wal", 1, 1, false}, {" metadata.db", 1, 1, false}, {"metadata.dbx", 1, 1, false},
          {"metadata_db", 1, 1, false}, {"metad\xc3\xa1ta.db", 1, 1, false}},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_metadata_stamp(c.entries), c.expected) << c.name;
}

TEST(StampDiffers, OnlyAMatchingRecordedStampIsCurrent) {
    const Stamp current{12, 345};
    struct Case {
        std::optional<std::string> recorded;
        bool differs;
    };
    // The recorded text is compared as two numbers, not as a string, so "+12:+345" and surrounding
    // white space still match 12 and 345. A difference in either number, a missing record or text
    // that does not parse counts as different, which leads to a fresh read rather than to trusting
    // an old copy.
    const Case cases[] = {
        {std::nullopt, true},  {"12:345", false}, {" 12:345\n", false}, {"+12:+345", false},
        {"12:346", true},      {"13:345", true},  {"12:-345", true},    {"", true},
        {"not a stamp", true}, {"12:345:0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stamp_differs(c.recorded, current), c.differs) << c.recorded.value_or("(none)");
    }
}

}  // namespace
}  // namespace shelvix::db
