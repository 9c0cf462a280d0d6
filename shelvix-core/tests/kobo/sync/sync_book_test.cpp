// Copying library books to the test reader (BusyBox sh as root's shell, a
// stand-in KOReader that records what it was asked to open), from copies of
// the fixture library, local or on a private Samba server.

#include "kobo/sync/sync_book.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <atomic>
#include <future>
#include <random>
#include <set>

#include "child_process.h"
#include "kobo/reader_index.h"
#include "kobo/sync/copy_slot.h"
#include "kobo/sync/progress.h"
#include "kobo/sync/source_note.h"
#include "kobo/sync/sync_error.h"
#include "kobo/sync/transfer.h"
#include "reader_test_fixture.h"
#include "smb_clients.h"
#include "smb_test_server.h"

namespace shelvix::kobo::sync {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;

constexpr std::uint64_t MiB = 1048576;
const char* const kHobbit = "J. R. R. Tolkien/The Hobbit (1)/The Hobbit - J. R. R. Tolkien.epub";
const char* const kHobbitTarget = "/mnt/onboard/Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub";

fs::path onboard() { return env("SHELVIX_TEST_ONBOARD"); }

// Where a reader path lies as the test sees it.
fs::path seen(const std::string& reader_path) { return onboard() / reader_path.substr(std::strlen("/mnt/onboard/")); }

Bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

void write_bytes(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const fs::path& file) {
    const std::string text = read_file(file);
    return Bytes(text.begin(), text.end());
}

std::string sql_text(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Every (done, total) the counters show while a copy runs.
class ProgressWatch {
public:
    ProgressWatch()
        : thread_([this] {
              // From the copy's reset on: what came before is the last copy's.
              bool reset = false;
              Progress last{UINT64_MAX, UINT64_MAX};
              while (!stop_) {
                  const Progress now = progress();
                  reset = reset || (now.done == 0 && now.total == 0);
                  if (reset && (now.done != last.done || now.total != last.total)) {
                      std::lock_guard lock(mutex_);
                      seen_.push_back(now);
                      last = now;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~ProgressWatch() { stop(); }

    // The done values shown once the total was known.
    std::vector<std::uint64_t> stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::vector<std::uint64_t> done;
        for (const Progress& p : seen_) {
            if (p.total != 0) done.push_back(p.done);
        }
        return done;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Progress> seen_;
    std::thread thread_;
};

class SyncBookTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        library_dir_ = shelvix::testing::copy_fixture_library(dir_);
        // Only this test's books, should the binary run whole beside one reader.
        for (const auto& entry : fs::directory_iterator(onboard())) {
            if (entry.path().filename() != ".adds") fs::remove_all(entry.path());
        }
    }

    db::LibrarySpec library() const { return db::LocalLibrary{library_dir_.string()}; }

    KoboOutcome sync(std::int64_t book_id, std::string ip = "127.0.0.1") {
        return executor_->run(sync_book(library(), ip, password(), book_id));
    }
    void change_database(const std::string& sql) {
        write_bytes(library_dir_ / "metadata.db", shelvix::testing::changed_fixture_bytes(sql));
    }
    // The Hobbit's EPUB replaced by these bytes.
    void set_hobbit(const Bytes& bytes) { write_bytes(library_dir_ / kHobbit, bytes); }

    static std::string opened_path(const KoboOutcome& outcome) {
        if (const auto* failed = std::get_if<Failed>(&outcome)) {
            ADD_FAILURE() << "failed: " << failed->message << " (" << failed->code << ")";
            return {};
        }
        return std::get<Opened>(outcome).path;
    }

    fs::path library_dir_;
};

TEST_F(SyncBookTest, CopiesAMissingBookOpensItAndListsIt) {
    add_timings({1'000'000'000, 1'000'000'000, 1'000'000'000});
    const KoboOutcome outcome = sync(1);
    ASSERT_EQ(opened_path(outcome), kHobbitTarget);
    EXPECT_TRUE(std::get<Opened>(outcome).output.ends_with(std::string("launched: ") + kHobbitTarget))
        << std::get<Opened>(outcome).output;

    const Bytes epub = read_bytes(library_dir_ / kHobbit);
    EXPECT_EQ(read_bytes(seen(kHobbitTarget)), epub);
    EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part"))));
    EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part.source"))));
    EXPECT_EQ(read_index("127.0.0.1"), (std::vector<std::string>{kHobbitTarget}));
    EXPECT_NE(read_file(env("SHELVIX_TEST_KOREADER_LOG")).find(std::string("[") + kHobbitTarget + "]"),
              std::string::npos);

    EXPECT_EQ(progress().done, epub.size());
    EXPECT_EQ(progress().total, epub.size());
    // Reset at the start, then this copy's runs alone: a handful of loopback runs.
    const Timings spent = timings();
    EXPECT_LT(spent.connect_ms, 1'000'000'000u);
    EXPECT_LT(spent.auth_ms, 1'000'000'000u);
    EXPECT_LT(spent.transfer_ms, 1'000'000'000u);
    EXPECT_GT(spent.connect_ms + spent.auth_ms + spent.transfer_ms, 0u);

    // Copied once: the next copy finds it there and leaves it alone.
    EXPECT_EQ(sync(1), failed_outcome({SyncError::AppearedSince, {}}));
    EXPECT_EQ(read_bytes(seen(kHobbitTarget)), epub);
}

TEST_F(SyncBookTest, ProgressFollowsEachConfirmedChunkUpToTheSize) {
    const Bytes epub = random_bytes(3 * MiB + 12345, 1);
    set_hobbit(epub);
    ProgressWatch watch;
    ASSERT_EQ(opened_path(sync(1)), kHobbitTarget);
    const std::vector<std::uint64_t> done = watch.stop();
    EXPECT_EQ(done, (std::vector<std::uint64_t>{0, MiB, 2 * MiB, 3 * MiB, epub.size()}));
    EXPECT_EQ(read_bytes(seen(kHobbitTarget)), epub);
}

TEST_F(SyncBookTest, ABookThatAppearedMeanwhileIsLeftAsItIs) {
    write_bytes(seen(kHobbitTarget), Bytes{'m', 'i', 'n', 'e'});
    EXPECT_EQ(sync(1), failed_outcome({SyncError::AppearedSince, {}}));
    EXPECT_EQ(read_file(seen(kHobbitTarget)), "mine");
    EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part"))));
    EXPECT_EQ(read_index("127.0.0.1"), std::nullopt);

    // A folder under the book's name would take the part in, not be replaced.
    fs::remove(seen(kHobbitTarget));
    fs::create_directories(seen(kHobbitTarget));
    EXPECT_EQ(sync(1), failed_outcome({SyncError::AppearedSince, {}}));
    EXPECT_TRUE(fs::is_empty(seen(kHobbitTarget)));
}

// A part left by an earlier attempt: kept from the first byte it lacks when
// it comes from the same source, whole chunks only; sent again otherwise.
TEST_F(SyncBookTest, ResumesOnlyAPartOfTheSameSource) {
    const Bytes epub = random_bytes(5 * MiB + 100, 2);
    const Bytes other = random_bytes(5 * MiB + 100, 3);
    const std::string note = source_note(epub);
    const auto prefix = [](const Bytes& bytes, std::uint64_t count) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    };
    struct Case {
        const char* what;
        Bytes part;
        std::optional<std::string> part_note;
        std::uint64_t resumed_at;
    };
    const Case cases[] = {
        {"whole chunks of this source", prefix(epub, 3 * MiB), note, 3 * MiB},
        {"cut inside a chunk", prefix(epub, 3 * MiB + 777), note, 3 * MiB},
        {"all of it, the commit lost", epub, note, epub.size()},
        {"another source's bytes", prefix(other, 3 * MiB), source_note(other), 0},
        {"no note", prefix(epub, 3 * MiB), std::nullopt, 0},
        {"longer than the source", random_bytes(6 * MiB, 4), note, 0},
    };
    set_hobbit(epub);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(seen(kHobbitTarget).parent_path());
        write_bytes(seen(kHobbitTarget + std::string(".part")), c.part);
        if (c.part_note) {
            std::ofstream(seen(kHobbitTarget + std::string(".part.source"))) << *c.part_note << "\n";
        }
        ProgressWatch watch;
        const KoboOutcome outcome = sync(1);
        const std::vector<std::uint64_t> done = watch.stop();
        ASSERT_EQ(opened_path(outcome), kHobbitTarget);
        ASSERT_FALSE(done.empty());
        // Only the rest was sent: the transfer began at the kept bytes.
        EXPECT_EQ(done.front(), c.resumed_at);
        EXPECT_EQ(done.back(), epub.size());
        EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
        EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part.source"))));
    }
}


// The processes that serve logged-in SSH sessions; killing one drops that
// run's connection, as a reader leaving the network would.
std::vector<pid_t> session_processes() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (shelvix::testing::read_proc_file(entry.path() / "cmdline").starts_with("sshd: root@notty")) pids.push_back(std::stoi(name));
    }
    return pids;
}

// The bytes the session's shell has read of its commands so far.
std::uint64_t shell_bytes_read(pid_t session) {
    const std::string children = shelvix::testing::read_proc_file("/proc/" + std::to_string(session) + "/task/" +
                                                                  std::to_string(session) + "/children");
    if (children.empty()) return 0;
    const std::string io = shelvix::testing::read_proc_file("/proc/" + std::to_string(std::stoi(children)) + "/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

TEST_F(SyncBookTest, ACopyCutOffMidwaySendsOnlyTheRestNextTime) {
    const Bytes epub = random_bytes(6 * MiB + 5, 5);
    set_hobbit(epub);
    const fs::path part = seen(kHobbitTarget + std::string(".part"));
    auto first = std::async(std::launch::async, [this] { return sync(1); });
    // Once two chunks are in, the run of the third is cut off while the
    // reader's shell is halfway through reading it, and every run after it.
    bool cut_off = false;
    std::optional<std::set<pid_t>> second_chunk_runs;
    std::error_code ignored;
    while (first.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) {
        if (fs::file_size(part, ignored) < 2 * MiB || ignored) continue;
        const std::vector<pid_t> sessions = session_processes();
        if (!second_chunk_runs) second_chunk_runs.emplace(sessions.begin(), sessions.end());
        for (const pid_t pid : sessions) {
            if (second_chunk_runs->contains(pid)) continue;
            if (cut_off || shell_bytes_read(pid) > MiB / 2) {
                kill(pid, SIGKILL);
                cut_off = true;
            }
        }
    }
    const KoboOutcome cut = first.get();
    const auto* failed = std::get_if<Failed>(&cut);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->code, 1);
    EXPECT_TRUE(failed->message.starts_with("Sync failed: ")) << failed->message;
    EXPECT_NE(failed->message.find("retry resumes"), std::string::npos) << failed->message;

    const std::uint64_t left = fs::file_size(part);
    ASSERT_GE(left, 2 * MiB);
    ProgressWatch watch;
    ASSERT_EQ(opened_path(sync(1)), kHobbitTarget);
    const std::vector<std::uint64_t> done = watch.stop();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.front(), left - left % MiB);
    EXPECT_EQ(done.back(), epub.size());
    EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
}

// A small file system over the reader's storage: what df reports is real.
TEST_F(SyncBookTest, AReaderShortOfSpaceGetsNothing) {
    ASSERT_EQ(mount("shelvix-small", "/mnt/onboard", "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    struct Unmount {
        ~Unmount() { umount2("/mnt/onboard", MNT_DETACH); }
    } unmount;
    const fs::path storage = "/mnt/onboard";

    // 2 MiB and the margin fit into 4 MiB. KOReader is not on this storage,
    // so the opening fails, but the book is in place and listed.
    const Bytes hobbit = random_bytes(2 * MiB, 7);
    set_hobbit(hobbit);
    EXPECT_EQ(sync(1), (KoboOutcome{Failed{"Synced but failed to open on Kobo: KOReader not found: "
                                           "/mnt/onboard/koreader/koreader.sh",
                                           1}}));
    EXPECT_TRUE(read_bytes(kHobbitTarget) == hobbit);
    EXPECT_EQ(read_index("127.0.0.1"), (std::vector<std::string>{kHobbitTarget}));

    // 2 MiB are left: one byte over 1 MiB is too much.
    write_bytes(library_dir_ / "Frank Herbert/Dune (6)/Dune - Frank Herbert.epub", random_bytes(MiB + 1, 8));
    EXPECT_EQ(sync(6), failed_outcome({SyncError::StorageFull, {}}));
    EXPECT_FALSE(fs::exists(storage / "Herbert, Frank"));
    write_bytes(library_dir_ / "Frank Herbert/Dune (6)/Dune - Frank Herbert.epub", random_bytes(MiB, 8));
    EXPECT_EQ(std::get<Failed>(sync(6)).message.substr(0, 34), "Synced but failed to open on Kobo:");
}

TEST_F(SyncBookTest, ASecondCopyWhileOneRunsIsRefused) {
    const Bytes epub = random_bytes(4 * MiB, 9);
    set_hobbit(epub);
    auto first = std::async(std::launch::async, [this] { return sync(1); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (progress().total != epub.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(progress().total, epub.size());
    EXPECT_EQ(sync(6), (KoboOutcome{Failed{kCopyBusyMessage, 1}}));
    // The refused copy left the running one's counters alone.
    EXPECT_EQ(progress().total, epub.size());
    EXPECT_EQ(opened_path(first.get()), kHobbitTarget);
    EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
    // Once it is over, copies go ahead again.
    EXPECT_EQ(opened_path(sync(6)), "/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub");
}

// Titles and authors go into reader paths: nothing in them may run, and no
// file may land outside the reader's storage.
TEST_F(SyncBookTest, HostileTitlesAndAuthorsStayTextInsideTheStorage) {
    struct Case {
        std::int64_t book;
        std::int64_t author;
        std::string title;
        std::string name;
    };
    const Case cases[] = {
        {5, 2, "It's \"quoted\" $(touch /tmp/pwned-title)", "Victor `touch /tmp/pwned-author` Hugo"},
        {6, 3, "a; touch /tmp/pwned-semicolon; b", "Frank $(touch /tmp/pwned-dollar) Herbert"},
        {9, 4, "../../../tmp/escape", "../.."},
        {10, 6, "two\nlines $(id) > /tmp/pwned-newline", "O'Brien, Flann'; touch /tmp/pwned-quote; '"},
        {12, 8, "-n", "\\ back\\slash $HOME ${PATH}"},
        {14, 9, "'", "'\n'"},
    };
    std::string sql;
    for (const Case& c : cases) {
        sql += "UPDATE books SET title = " + sql_text(c.title) + " WHERE id = " + std::to_string(c.book) + ";";
        sql += "UPDATE authors SET name = " + sql_text(c.name) + " WHERE id = " + std::to_string(c.author) + ";";
    }
    change_database(sql);

    std::set<fs::path> targets;
    const fs::path storage = fs::canonical(onboard());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = opened_path(sync(c.book));
        ASSERT_TRUE(path.starts_with("/mnt/onboard/")) << path;
        const fs::path file = fs::canonical(seen(path));
        EXPECT_TRUE(file.string().starts_with(storage.string() + "/")) << file;
        EXPECT_NE(read_file(env("SHELVIX_TEST_KOREADER_LOG")).find("[" + path + "]"), std::string::npos);
        targets.insert(file);
    }
    EXPECT_EQ(targets.size(), std::size(cases));
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("pwned") || name.starts_with("escape")) << name;
    }
    // The books and nothing else, besides KOReader's own files.
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(storage)) {
        if (entry.is_regular_file() && !entry.path().string().starts_with((storage / ".adds").string())) {
            files.insert(entry.path());
        }
    }
    EXPECT_EQ(files, targets);
}

TEST_F(SyncBookTest, LibraryFailuresComeFirstAndReachNoReader) {
    const std::string no_epub = sync_error_message({SyncError::NoEpub, {}});
    struct Case {
        const char* what;
        std::string sql;
        std::int64_t book;
        std::string message;
    };
    const Case cases[] = {
        {"only a TXT", "", 13, no_epub},
        {"no such book", "", 999, no_epub},
        {"a path out of the library", "UPDATE books SET path = '../../etc' WHERE id = 1;", 1,
         "Sync failed: the library's path of this book leaves the library: ../../etc/The Hobbit - J. R. R. "
         "Tolkien.epub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        change_database(c.sql);
        // An address where nothing answers: the library's answer comes first.
        EXPECT_EQ(sync(c.book, "127.0.0.2"), (KoboOutcome{Failed{c.message, 1}}));
    }
    change_database("");
    set_hobbit({});
    EXPECT_EQ(sync(1, "127.0.0.2"), failed_outcome({SyncError::EmptyEpub, {}}));

    // A good book and no reader: the free-space step fails with the runner's text.
    set_hobbit(random_bytes(1000, 10));
    const KoboOutcome unreachable = sync(1, "127.0.0.2");
    ASSERT_TRUE(std::holds_alternative<Failed>(unreachable));
    EXPECT_TRUE(std::get<Failed>(unreachable).message.starts_with("Sync failed: ssh connect failed: "))
        << std::get<Failed>(unreachable).message;
    EXPECT_EQ(std::get<Failed>(unreachable).code, 1);
    EXPECT_EQ(progress().total, 0u);
}

// The commit alone, against parts and targets laid out by hand.
TEST_F(SyncBookTest, TheCommitRenamesOnlyAWholePartIntoAFreePlace) {
    const ReaderFiles files = ReaderFiles::for_target("/mnt/onboard/It's $(here)/a \"b\" `c`.kepub.epub");
    const ReaderLink link{"127.0.0.1", password()};
    const auto commit = [&](std::uint64_t size) { return executor_->run(commit_part(link, files, size)); };
    const auto lay_out = [&](const char* part, const char* target) {
        fs::remove_all(seen(files.target).parent_path());
        write_bytes(seen(files.part), Bytes(part, part + std::strlen(part)));
        std::ofstream(seen(files.source)) << "note\n";
        if (target) std::ofstream(seen(files.target)) << target;
    };

    lay_out("0123456789", nullptr);
    const auto short_part = commit(12);
    ASSERT_FALSE(short_part);
    EXPECT_EQ(short_part.error(), SyncError::other("size-mismatch:10 \u2014 retry resumes"));
    EXPECT_EQ(read_file(seen(files.part)), "0123456789");
    EXPECT_FALSE(fs::exists(seen(files.target)));

    lay_out("0123456789", "theirs");
    const auto taken = commit(10);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), (SyncError{SyncError::AppearedSince, {}}));
    EXPECT_EQ(read_file(seen(files.target)), "theirs");

    lay_out("0123456789", nullptr);
    ASSERT_TRUE(commit(10));
    EXPECT_EQ(read_file(seen(files.target)), "0123456789");
    EXPECT_FALSE(fs::exists(seen(files.part)));
    EXPECT_FALSE(fs::exists(seen(files.source)));
    EXPECT_EQ(progress().done, 10u);
    EXPECT_EQ(progress().total, 10u);
}

// A library on a file server, copied to the reader in one test: both servers
// in this test's namespaces.
class SmbSyncBookTest : public RunnerTest {
protected:
    static constexpr const char* kPassword = "paper and ink 12";

    // The server first, then HOME for its client, all before any thread.
    void SetUp() override {
        server_ = std::make_unique<shelvix::testing::SmbTestServer>(kPassword);
        ASSERT_TRUE(server_->ok()) << server_->failure();
        data_.emplace("XDG_DATA_HOME", (dir_.path() / "data").string());
        home_.emplace("HOME", server_->client_home().string());
        agent_.emplace("SSH_AUTH_SOCK", std::nullopt);
        executor_.emplace(2);
        const fs::path fixture = shelvix::testing::fixture_library();
        ASSERT_TRUE(server_->put_file("Calibre/metadata.db", read_file(fixture / "metadata.db")));
        for (const auto& entry : fs::directory_iterator(onboard())) {
            if (entry.path().filename() != ".adds") fs::remove_all(entry.path());
        }
    }
    void TearDown() override {
        EXPECT_TRUE(shelvix::testing::wait_until_smb_clients_freed());
        RunnerTest::TearDown();
        server_.reset();
    }

    KoboOutcome sync(std::int64_t book_id) {
        const db::LibrarySpec library = db::SmbLibrary::make(
            server_->host(), shelvix::testing::SmbTestServer::share(), "Calibre", "reader", kPassword, "");
        return executor_->run(sync_book(library, "127.0.0.1", password(), book_id));
    }

    std::unique_ptr<shelvix::testing::SmbTestServer> server_;
};

TEST_F(SmbSyncBookTest, CopiesABookFromTheShareAndTakesAnEmptyOneForNone) {
    const Bytes epub = random_bytes(2 * MiB + 3, 11);
    ASSERT_TRUE(server_->put_file(std::string("Calibre/") + kHobbit, std::string(epub.begin(), epub.end())));
    const KoboOutcome outcome = sync(1);
    ASSERT_TRUE(std::holds_alternative<Opened>(outcome)) << std::get<Failed>(outcome).message;
    EXPECT_EQ(std::get<Opened>(outcome).path, kHobbitTarget);
    EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);

    // The share reports an empty file as missing.
    ASSERT_TRUE(server_->put_file("Calibre/Frank Herbert/Dune (6)/Dune - Frank Herbert.epub", ""));
    EXPECT_EQ(sync(6), failed_outcome({SyncError::NoEpub, {}}));
}

}  // namespace
}  // namespace shelvix::kobo::sync
