// Copying library books to the test reader (BusyBox sh as root's shell, a
// stand-in KOReader that records what it was asked to open), from copies of
// the fixture library, local or on a private Samba server.

#include "kobo/sync/sync_book.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <future>
#include <random>
#include <set>

#include "child_process.h"
#include "common/sha256.h"
#include "kobo/reader_index.h"
#include "kobo/ssh/host_key_record.h"
#include "kobo/ssh/link_timings.h"
#include "kobo/sync/copy_lock.h"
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

// The source's chunks of 1 MiB in this order, as a splice of two copies leaves them.
Bytes chunks_of(const Bytes& source, std::initializer_list<std::size_t> order) {
    Bytes spliced;
    for (const std::size_t chunk : order) {
        const auto from = source.begin() + static_cast<std::ptrdiff_t>(chunk * MiB);
        spliced.insert(spliced.end(), from, from + static_cast<std::ptrdiff_t>(MiB));
    }
    return spliced;
}

Bytes prefix(const Bytes& bytes, std::uint64_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string hex_of(const Bytes& bytes) {
    return sha256_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code ignored;
    const std::uintmax_t size = fs::file_size(file, ignored);
    return ignored ? 0 : size;
}

// Polls until the condition holds; false after the bound, which only a hang reaches.
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A lock folder as another copy leaves it: its owner's token and its time.
void lay_out_lock(const fs::path& lock, const std::string& owner, std::optional<std::string> beat) {
    fs::create_directories(lock);
    std::ofstream(lock / "owner") << owner << "\n";
    if (beat) std::ofstream(lock / "beat") << *beat << "\n";
}

std::string token_of(const std::string& machine, pid_t pid) {
    return "00112233445566778899aabbccddeeff " + machine + " " + std::to_string(pid);
}

// The copy program, started on its own as a second program copying from this
// machine would be; stopped by its pid when dropped.
class CopyProgram {
public:
    CopyProgram(const fs::path& library, std::int64_t book, fs::path output) : output_(std::move(output)) {
        std::string program = SHELVIX_COPY_ONE_BOOK;
        std::string folder = library.string();
        std::string id = std::to_string(book);
        char* argv[] = {program.data(), folder.data(), id.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << std::strerror(spawned);
        if (spawned != 0) pid_ = -1;
    }
    ~CopyProgram() {
        if (running()) kill(pid_, SIGKILL);
        wait_for_end();
    }
    CopyProgram(const CopyProgram&) = delete;
    CopyProgram& operator=(const CopyProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || ended_) return false;
        const pid_t done = shelvix::testing::reap(pid_, status_);
        if (done == pid_ || done < 0) ended_ = true;
        return !ended_;
    }
    // What it printed once it ended, within a bound that only a hang reaches.
    std::string finish() {
        EXPECT_TRUE(wait_until([this] { return !running(); }, std::chrono::seconds(90))) << "the copy program hangs";
        if (running()) kill(pid_, SIGKILL);
        wait_for_end();
        // 0 opened, 1 failed; anything else is a crash or a sanitizer's report.
        EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) <= 1) << shelvix::testing::wait_status_text(status_);
        std::string text = read_file(output_);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Killed outright, as a crash or the task manager would end it; reaped,
    // so that its pid is gone.
    void kill_now() {
        kill(pid_, SIGKILL);
        wait_for_end();
    }

private:
    void wait_for_end() {
        while (pid_ > 0 && !ended_) {
            if (waitpid(pid_, &status_, 0) == pid_ || errno != EINTR) ended_ = true;
        }
    }

    fs::path output_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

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
    ssh::add_link_timings({1'000'000'000, 1'000'000'000, 1'000'000'000});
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
    const ssh::LinkTimings spent = ssh::link_timings();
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
    const std::string note = source_note(epub.size(), hex_of(epub));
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
        {"another source's bytes", prefix(other, 3 * MiB), source_note(other.size(), hex_of(other)), 0},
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


// The processes that serve logged-in SSH sessions, whichever the server:
// each is the parent of a login shell (BusyBox as "-sh"). Killing one drops
// that run's connection, as a reader leaving the network would.
struct Session {
    pid_t server;
    pid_t shell;
};
std::vector<Session> sessions() {
    std::vector<Session> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = shelvix::testing::read_proc_file(entry.path() / "cmdline");
        if (cmdline != std::string("-sh\0", 4)) continue;
        const std::string status = shelvix::testing::read_proc_file(entry.path() / "status");
        const std::size_t at = status.find("\nPPid:\t");
        if (at == std::string::npos) continue;
        found.push_back({static_cast<pid_t>(std::stoi(status.substr(at + 7))), std::stoi(name)});
    }
    return found;
}

// The bytes the session's shell has read of its commands so far.
std::uint64_t shell_bytes_read(pid_t shell) {
    const std::string io = shelvix::testing::read_proc_file("/proc/" + std::to_string(shell) + "/io");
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
    while (first.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) {
        if (size_of(part) < 2 * MiB) continue;
        const std::vector<Session> now = sessions();
        if (!second_chunk_runs) {
            second_chunk_runs.emplace();
            for (const Session& session : now) second_chunk_runs->insert(session.server);
        }
        for (const Session& session : now) {
            if (second_chunk_runs->contains(session.server)) continue;
            if (cut_off || shell_bytes_read(session.shell) > MiB / 2) {
                kill(session.server, SIGKILL);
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

// The commit alone, against parts, locks and targets laid out by hand.
TEST_F(SyncBookTest, TheCommitRenamesOnlyTheWholeSourceUnderItsOwnLock) {
    const ReaderFiles files = ReaderFiles::for_target("/mnt/onboard/It's $(here)/a \"b\" `c`.kepub.epub");
    const ReaderLink link{"127.0.0.1", password()};
    const LockKey key{new_lock_token(), 300};
    const std::string source = "0123456789";
    const Bytes source_bytes(source.begin(), source.end());
    const SyncError removed = SyncError::other(
        "the copy on the Kobo did not match Calibre's EPUB (another SHA-256) and was removed \u2014 retry sends the "
        "whole book again");
    struct Case {
        const char* what;
        std::string part;
        std::uint64_t size;
        std::string owner;
        std::optional<std::string> target;
        std::optional<SyncError> failure;
        bool part_stays;
    };
    const Case cases[] = {
        {"a short part", source, 12, key.token, std::nullopt,
         SyncError::other("size-mismatch:10 \u2014 retry resumes"), true},
        {"a file in the target's place", source, 10, key.token, "theirs", SyncError{SyncError::AppearedSince, {}},
         true},
        {"other bytes of the same size", "0123456780", 10, key.token, std::nullopt, removed, false},
        {"another copy's lock", source, 10, token_of("elsewhere", 7), std::nullopt,
         SyncError{SyncError::CopyRunning, {}}, true},
        {"the source under this copy's lock", source, 10, key.token, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(seen(files.target).parent_path());
        write_bytes(seen(files.part), Bytes(c.part.begin(), c.part.end()));
        std::ofstream(seen(files.source)) << "note\n";
        lay_out_lock(seen(files.lock), c.owner, std::to_string(std::time(nullptr)) + " 300");
        if (c.target) std::ofstream(seen(files.target)) << *c.target;

        const auto committed = executor_->run(commit_part(link, files, key, c.size, hex_of(source_bytes)));
        if (c.failure) {
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error(), *c.failure);
            EXPECT_EQ(read_file(seen(files.target)), c.target.value_or(""));
        } else {
            ASSERT_TRUE(committed) << sync_error_message(committed.error());
            EXPECT_EQ(read_file(seen(files.target)), source);
            EXPECT_FALSE(fs::exists(seen(files.lock)));
            EXPECT_EQ(progress().done, 10u);
            EXPECT_EQ(progress().total, 10u);
        }
        EXPECT_EQ(fs::exists(seen(files.part)), c.part_stays);
        if (c.part_stays) {
            EXPECT_EQ(read_file(seen(files.part)), c.part);
        }
        EXPECT_EQ(fs::exists(seen(files.source)), c.part_stays);
    }
}

// One chunk run alone: it appends only to exactly the confirmed bytes, and
// only while the lock is its copy's.
TEST_F(SyncBookTest, AChunkRunAppendsOnlyToTheConfirmedBytesUnderItsOwnLock) {
    const ReaderFiles files = ReaderFiles::for_target("/mnt/onboard/Chunk's $(x)/a `b`.kepub.epub");
    const Bytes source = random_bytes(3 * MiB, 31);
    const LockKey key{new_lock_token(), 300};
    const std::span<const std::uint8_t> second_chunk(source.data() + MiB, MiB);
    Bytes cut_off_inside = prefix(source, MiB + 777);
    Bytes other_bytes = random_bytes(MiB / 2, 32);
    cut_off_inside.insert(cut_off_inside.end(), other_bytes.begin(), other_bytes.end());
    struct Case {
        const char* what;
        Bytes part;
        std::optional<std::string> owner;
        bool appended;
    };
    const Case cases[] = {
        {"the confirmed bytes", prefix(source, MiB), key.token, true},
        {"more: a run cut off after them, then others", cut_off_inside, key.token, true},
        {"fewer than confirmed", prefix(source, MiB - 5), key.token, false},
        {"another copy's lock", prefix(source, MiB), token_of(this_machine(), getppid()), false},
        {"no lock", prefix(source, MiB), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(seen(files.target).parent_path());
        write_bytes(seen(files.part), c.part);
        if (c.owner) lay_out_lock(seen(files.lock), *c.owner, "1 300");
        const std::time_t before = std::time(nullptr);
        const ssh::CommandOutput ran = run(password(), chunk_commands(files, key, MiB, second_chunk), 60);
        // 0 also when nothing was appended: the here-document was read, and
        // none of its lines ran as a command.
        EXPECT_EQ(ran.code, 0) << ran.output;
        if (c.appended) {
            EXPECT_EQ(ran.output, "chunk:2097152");
            EXPECT_TRUE(read_bytes(seen(files.part)) == prefix(source, 2 * MiB));
            // The lock says when it was last seen alive, on the reader's clock.
            const std::string beat = read_file(seen(files.lock) / "beat");
            EXPECT_GE(std::stoll(beat), before) << beat;
            EXPECT_TRUE(beat.ends_with(" 300\n")) << beat;
        } else {
            EXPECT_TRUE(read_bytes(seen(files.part)) == c.part);
            if (c.owner == key.token) {
                EXPECT_TRUE(ran.output.starts_with("chunk:1048571\nroom:")) << ran.output;
            } else {
                EXPECT_EQ(ran.output, "lock:lost");
            }
        }
    }
}

// Two copies of one source spliced into a part, with the note of that
// source: the reader's SHA-256 tells, and the part never becomes the book.
TEST_F(SyncBookTest, ASplicedPartIsNeverRenamedIntoPlace) {
    const Bytes epub = random_bytes(6 * MiB, 33);
    set_hobbit(epub);
    const std::string failed =
        "Sync failed: the copy on the Kobo did not match Calibre's EPUB (another SHA-256) and was removed \u2014 retry "
        "sends the whole book again";
    struct Case {
        const char* what;
        Bytes part;
    };
    const Case cases[] = {
        {"all of its size: straight to the commit", chunks_of(epub, {0, 0, 1, 3, 4, 5})},
        {"whole chunks: resumed, then committed", chunks_of(epub, {0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(seen(kHobbitTarget).parent_path());
        write_bytes(seen(kHobbitTarget + std::string(".part")), c.part);
        std::ofstream(seen(kHobbitTarget + std::string(".part.source")))
            << source_note(epub.size(), hex_of(epub)) << "\n";
        const auto listed = read_index("127.0.0.1");

        EXPECT_EQ(sync(1), (KoboOutcome{Failed{failed, 1}}));
        EXPECT_FALSE(fs::exists(seen(kHobbitTarget)));
        EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part"))));
        EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part.lock"))));
        EXPECT_EQ(read_index("127.0.0.1"), listed);

        // The next copy sends the book whole.
        ProgressWatch watch;
        ASSERT_EQ(opened_path(sync(1)), kHobbitTarget);
        EXPECT_EQ(watch.stop().front(), 0u);
        EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
    }
}

// The storage fills up while a copy runs (something else writes to it).
TEST_F(SyncBookTest, AStorageThatFillsUpKeepsThePartAndLetsItsResumeIn) {
    ASSERT_EQ(mount("shelvix-small", "/mnt/onboard", "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    struct Unmount {
        ~Unmount() { umount2("/mnt/onboard", MNT_DETACH); }
    } unmount;
    const Bytes epub = random_bytes(5 * MiB + 100, 34);
    set_hobbit(epub);
    const std::string part = kHobbitTarget + std::string(".part");
    const fs::path filler = "/mnt/onboard/filler";

    auto copy = std::async(std::launch::async, [this] { return sync(1); });
    ASSERT_TRUE(wait_until([&] { return size_of(part) >= 3 * MiB; }));
    {
        std::ofstream fill(filler, std::ios::binary);
        const std::string block(64 * 1024, 'f');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
        }
    }
    const KoboOutcome full = copy.get();
    ASSERT_TRUE(std::holds_alternative<Failed>(full));
    const std::string message = std::get<Failed>(full).message;
    EXPECT_TRUE(message.starts_with("Sync failed: the Kobo's storage is full: it kept ")) << message;
    EXPECT_NE(message.find(" bytes free \u2014 free some space; retry resumes ("), std::string::npos) << message;
    const std::uint64_t left = size_of(part);
    ASSERT_GE(left, 3 * MiB);
    EXPECT_FALSE(fs::exists(kHobbitTarget + std::string(".part.lock")));

    // Still full: refused before anything is written, the part as it was.
    EXPECT_EQ(sync(1), failed_outcome({SyncError::StorageFull, {}}));
    EXPECT_EQ(size_of(part), left);

    // Room for the rest and the margin, though not for the whole book again.
    fs::remove(filler);
    struct statvfs room {};
    ASSERT_EQ(statvfs("/mnt/onboard", &room), 0);
    EXPECT_LT(std::uint64_t{room.f_bavail} * room.f_frsize, epub.size() + MiB);
    ProgressWatch watch;
    // KOReader is not on this storage: the book is in place, the opening fails.
    EXPECT_EQ(std::get<Failed>(sync(1)).message.substr(0, 34), "Synced but failed to open on Kobo:");
    const std::vector<std::uint64_t> done = watch.stop();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.front(), left - left % MiB);
    EXPECT_TRUE(read_bytes(kHobbitTarget) == epub);
}

// A Calibre author whose sort form is no turned-around name.
TEST_F(SyncBookTest, CalibresAuthorSortNamesTheFolderAndTheNameTheFile) {
    change_database("UPDATE authors SET name = 'Ursula K. Le Guin', sort = 'Le Guin, Ursula K.' WHERE id = 1;");
    const Bytes epub = read_bytes(library_dir_ / kHobbit);
    const std::string target = "/mnt/onboard/Le Guin, Ursula K/Hobbit, The - Ursula K. Le Guin.kepub.epub";
    EXPECT_EQ(opened_path(sync(1)), target);
    EXPECT_TRUE(read_bytes(seen(target)) == epub);
    EXPECT_EQ(read_index("127.0.0.1"), (std::vector<std::string>{target}));
    EXPECT_EQ(sync(1), failed_outcome({SyncError::AppearedSince, {}}));
}

// Copies from two programs at once, started together: the book in place is
// always the source, and the later one is refused or finds the book there.
TEST_F(SyncBookTest, TwoProgramsCopyingOneBookNeverSpliceIt) {
    const Bytes epub = random_bytes(8 * MiB + 3, 35);
    set_hobbit(epub);
    const std::string opened = std::string("opened ") + kHobbitTarget;
    const std::set<std::string> second_outcomes = {
        std::string("failed 1 ") + kCopyRunningMessage,
        "failed 1 " + sync_error_message({SyncError::AppearedSince, {}}),
    };
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        fs::remove_all(seen(kHobbitTarget).parent_path());
        CopyProgram first(library_dir_, 1, dir_.path() / "first.out");
        CopyProgram second(library_dir_, 1, dir_.path() / "second.out");
        bool seen_in_place = false;
        while (first.running() || second.running()) {
            if (!seen_in_place && fs::exists(seen(kHobbitTarget))) {
                seen_in_place = true;
                EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::string outcomes[] = {first.finish(), second.finish()};
        const int made_it = (outcomes[0] == opened) + (outcomes[1] == opened);
        EXPECT_EQ(made_it, 1) << outcomes[0] << "\n" << outcomes[1];
        for (const std::string& outcome : outcomes) {
            EXPECT_TRUE(outcome == opened || second_outcomes.contains(outcome)) << outcome;
        }
        EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
        EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part"))));
        EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part.lock"))));
    }
}

TEST_F(SyncBookTest, ACopyWhileAnotherProgramCopiesTheBookIsRefused) {
    const Bytes epub = random_bytes(6 * MiB, 36);
    set_hobbit(epub);
    const fs::path part = seen(kHobbitTarget + std::string(".part"));
    CopyProgram first(library_dir_, 1, dir_.path() / "first.out");
    ASSERT_TRUE(wait_until([&] { return size_of(part) >= MiB; }));
    // Held mid-copy; whatever the reader had of its run is in once the part
    // stops growing.
    kill(first.pid(), SIGSTOP);
    std::uintmax_t last = size_of(part);
    for (int still = 0; still < 10; ++still) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (size_of(part) != last) still = 0;
        last = size_of(part);
    }
    const Bytes held = read_bytes(part);

    EXPECT_EQ(sync(1), (KoboOutcome{Failed{kCopyRunningMessage, 1}}));
    EXPECT_TRUE(read_bytes(part) == held);
    EXPECT_FALSE(fs::exists(seen(kHobbitTarget)));

    kill(first.pid(), SIGCONT);
    EXPECT_EQ(first.finish(), std::string("opened ") + kHobbitTarget);
    EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
}

TEST_F(SyncBookTest, ACopyKilledMidwayLeavesNoLockInTheNextOnesWay) {
    const Bytes epub = random_bytes(6 * MiB + 5, 37);
    set_hobbit(epub);
    const fs::path part = seen(kHobbitTarget + std::string(".part"));
    CopyProgram first(library_dir_, 1, dir_.path() / "first.out");
    ASSERT_TRUE(wait_until([&] { return size_of(part) >= 2 * MiB; }));
    first.kill_now();
    ASSERT_TRUE(fs::exists(seen(kHobbitTarget + std::string(".part.lock"))));

    // Its process is gone: this machine's next copy takes over at once and
    // keeps the chunks it sent.
    ProgressWatch watch;
    ASSERT_EQ(opened_path(sync(1)), kHobbitTarget);
    const std::vector<std::uint64_t> done = watch.stop();
    ASSERT_FALSE(done.empty());
    EXPECT_GE(done.front(), 2 * MiB);
    EXPECT_EQ(done.front() % MiB, 0u);
    EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
    EXPECT_FALSE(fs::exists(seen(kHobbitTarget + std::string(".part.lock"))));
}

// Locks left on the reader by others: kept while their owner may still be
// at work, taken over once it cannot be.
TEST_F(SyncBookTest, ALockGivesWayOnlyWhenItsCopyIsGone) {
    const Bytes epub = random_bytes(3 * MiB + 9, 38);
    set_hobbit(epub);
    pid_t gone = 0;
    {
        char program[] = "/bin/true";
        char* argv[] = {program, nullptr};
        ASSERT_EQ(posix_spawn(&gone, program, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(gone, &status, 0), gone);
    }
    const auto now = [] { return std::to_string(std::time(nullptr)); };
    const auto ago = [](int secs) { return std::to_string(std::time(nullptr) - secs); };
    struct Case {
        const char* what;
        std::string owner;
        std::string beat;
        bool taken;
    };
    const Case cases[] = {
        {"another computer's, just refreshed", token_of("another-computer", 4242), now() + " 300", false},
        {"another computer's, silent too long", token_of("another-computer", 4242), ago(1000) + " 300", true},
        {"a live program of this computer", token_of(this_machine(), getppid()), now() + " 300", false},
        {"a program of this computer that is gone", token_of(this_machine(), gone), now() + " 300", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(seen(kHobbitTarget).parent_path());
        write_bytes(seen(kHobbitTarget + std::string(".part")), prefix(epub, 2 * MiB));
        std::ofstream(seen(kHobbitTarget + std::string(".part.source")))
            << source_note(epub.size(), hex_of(epub)) << "\n";
        const fs::path lock = seen(kHobbitTarget + std::string(".part.lock"));
        lay_out_lock(lock, c.owner, c.beat);
        ProgressWatch watch;
        const KoboOutcome outcome = sync(1);
        const std::vector<std::uint64_t> done = watch.stop();
        if (c.taken) {
            ASSERT_EQ(opened_path(outcome), kHobbitTarget);
            EXPECT_EQ(done.front(), 2 * MiB);
            EXPECT_TRUE(read_bytes(seen(kHobbitTarget)) == epub);
            EXPECT_FALSE(fs::exists(lock));
        } else {
            EXPECT_EQ(outcome, (KoboOutcome{Failed{kCopyRunningMessage, 1}}));
            EXPECT_TRUE(read_bytes(seen(kHobbitTarget + std::string(".part"))) == prefix(epub, 2 * MiB));
            EXPECT_EQ(read_file(lock / "owner"), c.owner + "\n");
            EXPECT_FALSE(fs::exists(seen(kHobbitTarget)));
        }
    }
}

// A reader whose host key is no longer the recorded one, before and during a
// copy: the runner's text, which names the record, reaches the user whole.
class HostKeySyncBookTest : public SyncBookTest {
protected:
    void SetUp() override {
        SyncBookTest::SetUp();
        // A data folder deep enough that the record's path alone is long.
        executor_.reset();
        fs::path data = dir_.path();
        for (int level = 0; level < 3; ++level) data /= std::string(90, static_cast<char>('a' + level));
        data_.emplace("XDG_DATA_HOME", data.string());
        executor_.emplace(2);
    }
    void change_key() {
        std::ofstream(ssh::host_key_record_path(), std::ios::trunc)
            << R"({"readers":{"127.0.0.1":{"type":"ssh-ed25519","key":"AAAAC3NzaC1lZDI1NTE5AAAAIAnotherReader"}}})";
    }
};

TEST_F(HostKeySyncBookTest, ARefusedHostKeyEndsTheCopyWithTheRunnersWholeText) {
    ASSERT_EQ(run(password(), {"true"}).code, 0);
    change_key();
    const ssh::CommandOutput refused = run(password(), {"true"});
    EXPECT_TRUE(refused.host_key_refused) << refused.output;
    EXPECT_NE(refused.output.find(ssh::host_key_record_path().string()), std::string::npos) << refused.output;
    ASSERT_GT(refused.output.size(), 300u);
    const KoboOutcome expected = Failed{"Sync failed: " + refused.output, 1};

    EXPECT_EQ(sync(1), expected);

    // Mid-copy: the chunk under way ends; the next run meets the new key.
    fs::remove(ssh::host_key_record_path());
    const Bytes epub = random_bytes(6 * MiB, 39);
    set_hobbit(epub);
    auto copy = std::async(std::launch::async, [this] { return sync(1); });
    ASSERT_TRUE(wait_until([&] { return size_of(seen(kHobbitTarget + std::string(".part"))) >= MiB; }));
    change_key();
    EXPECT_EQ(copy.get(), expected);
    EXPECT_FALSE(fs::exists(seen(kHobbitTarget)));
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
