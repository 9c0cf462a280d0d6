#include "db/open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "common/data_dir.h"
#include "common/temp_file.h"
#include "covers/cover_cache.h"
#include "data_home.h"
#include "db/books.h"
#include "db/cached_copy.h"
#include "db/temp_sweep.h"
#include "kobo/reader_index.h"
#include "kobo/ssh/host_key_record.h"
#include "scoped_env.h"
#include "test_library.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Points the temporary folder at a private one, so a test can see every file
// an open leaves behind.
class OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TMPDIR");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TMPDIR", temp_.path().c_str(), 1);
    }
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(temp_.path())) << "an open left a file behind";
        if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
        else unsetenv("TMPDIR");
    }

    TempDir outside_;  // created before TMPDIR moves, so it lies outside the watched folder
    TempDir temp_;
    std::optional<std::string> saved_;
};

std::int64_t book_count(sqlite3* connection) {
    auto count = count_books(connection, "");
    EXPECT_TRUE(count) << count.error().fmt();
    return count ? *count : -1;
}

TEST_F(OpenTest, OpensTheCalibreLibraryInMemory) {
    const Bytes bytes = testing::changed_fixture_bytes();
    auto connection = open_in_memory(bytes);
    ASSERT_TRUE(connection) << connection.error().fmt();
    EXPECT_EQ(book_count(connection->get()), 14);
    EXPECT_STREQ(sqlite3_db_filename(connection->get(), "main"), "");  // not backed by a file
}

TEST_F(OpenTest, BadBytesGiveAClearErrorAndLeaveNoFile) {
    const Bytes library = testing::changed_fixture_bytes();
    struct Case {
        const char* name;
        Bytes bytes;
        std::string display;
    };
    const Case cases[] = {
        {"empty", {},
         "Calibre database not found at .\nCheck Settings \u2192 SMB server and Calibre path.\n"
         "empty file"},
        {"not sqlite", Bytes(4096, 'x'), "Calibre database unreadable: backup: file is not a database"},
        {"header only", Bytes(library.begin(), library.begin() + 100),
         "Calibre database unreadable: backup: database disk image is malformed"},
        {"truncated", Bytes(library.begin(), library.begin() + library.size() / 2),
         "Calibre database unreadable: backup: database disk image is malformed"},
        {"last page missing", Bytes(library.begin(), library.end() - 4096),
         "Calibre database unreadable: backup: database disk image is malformed"},
    };
    for (const auto& c : cases) {
        auto opened = open_in_memory(c.bytes);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().fmt(), c.display) << c.name;
    }
}

// The size limit is checked on the length alone: the pages behind these spans
// are reserved, never touched, so nothing of the 512 MiB is allocated.
TEST_F(OpenTest, SizeLimitIsCheckedBeforeAnythingIsWritten) {
    const std::size_t reserved = kMaxDatabaseBytes + 1;
    void* pages = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const auto* start = static_cast<const std::uint8_t*>(pages);

    for (std::size_t size : {kMaxDatabaseBytes, kMaxDatabaseBytes + 1}) {
        auto opened = open_in_memory({start, size});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().fmt(), "Calibre database unreadable: unusable size " + std::to_string(size));
    }
    // One byte less passes the check and only fails when the unreadable pages are written.
    auto accepted = open_in_memory({start, kMaxDatabaseBytes - 1});
    ASSERT_FALSE(accepted);
    EXPECT_TRUE(accepted.error().fmt().starts_with("Calibre database unreadable: temp write: "))
        << accepted.error().fmt();
    munmap(pages, reserved);
}

TEST_F(OpenTest, ConcurrentOpensKeepTheirTemporaryFilesApart) {
    const Bytes bytes = testing::changed_fixture_bytes();
    constexpr int kThreads = 8;
    std::vector<std::int64_t> counts(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                auto connection = open_in_memory(bytes);
                if (!connection) return;
                counts[i] = book_count(connection->get());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::int64_t count : counts) EXPECT_EQ(count, 14);
}

TEST_F(OpenTest, ReadsTheLocalLibrarysDatabase) {
    const fs::path library = testing::copy_fixture_library(outside_);
    auto bytes = read_local_metadata(library.string());
    ASSERT_TRUE(bytes) << bytes.error().fmt();
    EXPECT_EQ(bytes->size(), fs::file_size(library / "metadata.db"));
}

TEST_F(OpenTest, LocalDatabaseThatCannotBeReadIsNotFound) {
    const fs::path missing = outside_.path() / "missing";
    const fs::path empty = outside_.path() / "empty";
    const fs::path folder = outside_.path() / "folder";
    fs::create_directories(empty);
    std::ofstream(empty / "metadata.db").close();
    fs::create_directories(folder / "metadata.db");

    struct Case {
        fs::path dir;
        std::string detail;
    };
    const Case cases[] = {
        {missing, "No such file or directory"},
        {empty, "empty file"},
        {folder, "Is a directory"},
    };
    for (const auto& c : cases) {
        auto bytes = read_local_metadata(c.dir.string());
        ASSERT_FALSE(bytes) << c.dir;
        EXPECT_EQ(bytes.error().kind, DbError::Kind::NotFound);
        EXPECT_EQ(bytes.error().location, "file://" + (c.dir / "metadata.db").string());
        EXPECT_EQ(bytes.error().detail, c.detail);
        EXPECT_TRUE(bytes.error().fmt().starts_with("Calibre database not found at file://"));
    }
}

TEST_F(OpenTest, OversizedLocalDatabaseIsRefusedWithoutReadingIt) {
    const fs::path dir = outside_.path() / "huge";
    fs::create_directories(dir);
    const int fd = ::open((dir / "metadata.db").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxDatabaseBytes)), 0);  // sparse: no disk used
    ::close(fd);
    auto bytes = read_local_metadata(dir.string());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().fmt(), "Calibre database unreadable: unusable size 536870912");
}

// Whoever can write the library can plant something that is no file under
// the database's name; a plain open() of a FIFO would wait for a writer for
// good, and a read of /dev/zero would fill the memory limit.
TEST_F(OpenTest, ADatabaseThatIsNoRegularFileAnswersAtOnce) {
    const fs::path fifo = outside_.path() / "fifo";
    const fs::path device = outside_.path() / "device";
    const fs::path socket_dir = outside_.path() / "socket";
    for (const auto& dir : {fifo, device, socket_dir}) fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((fifo / "metadata.db").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", device / "metadata.db");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (socket_dir / "metadata.db").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::string not_regular = "Calibre database unreadable: metadata.db is not a regular file";
    const std::pair<fs::path, std::string> cases[] = {
        {fifo, not_regular},
        {device, not_regular},
        // A socket does not even open.
        {socket_dir, "Calibre database not found at file://" + socket_path +
                         ".\nCheck Settings \u2192 SMB server and Calibre path.\nNo such device or address"},
    };
    for (const auto& [dir, message] : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto bytes = read_local_metadata(dir.string());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << dir;
        ASSERT_FALSE(bytes) << dir;
        EXPECT_EQ(bytes.error().fmt(), message) << dir;
    }
    ::close(listener);
}

// Copies left behind by killed processes: only this user's regular files of
// processes that are gone are removed by the next open.
TEST_F(OpenTest, AnOpenRemovesTheCopiesOfProcessesThatAreGone) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    const std::string alive = std::to_string(::getppid());
    const auto plant = [&](const std::string& name) {
        std::ofstream(temp_.path() / name) << "copy";
        return temp_.path() / name;
    };

    const fs::path abandoned = plant("shelvix-meta-" + gone + "-3-123456789.db");
    const fs::path of_living = plant("shelvix-meta-" + alive + "-0-1.db");
    const fs::path odd_name = plant("shelvix-meta-" + gone + "-x-1.db");
    const fs::path other_suffix = plant("shelvix-meta-" + gone + "-1-1.db-journal");
    const fs::path foreign = plant("shelvix-meta-" + gone + "-2-1.db");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);  // the tests run as root
    const fs::path link = temp_.path() / ("shelvix-meta-" + gone + "-4-1.db");
    fs::create_symlink(of_living, link);

    const fs::path library = testing::copy_fixture_library(outside_);
    auto bytes = read_local_metadata(library.string());
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(open_in_memory(*bytes));

    EXPECT_FALSE(fs::exists(abandoned));
    for (const auto& kept : {of_living, odd_name, other_suffix, foreign}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
    for (const auto& entry : fs::directory_iterator(temp_.path())) fs::remove(entry.path());
}

// The sweep knows the names the open gives its copies: one left by a process
// that died goes, this process's own stays.
TEST(TempSweep, RemovesTheCopyADeadProcessLeftUnderItsOwnName) {
    TempDir dir;
    const auto leave_copy = [&dir] {
        auto created = create_exclusive_temp_file(dir.path(), kTempFilePrefix, ".db");
        return created ? created->path : fs::path();
    };
    const pid_t child = ::fork();
    if (child == 0) ::_exit(leave_copy().empty() ? 1 : 0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const fs::path ours = leave_copy();
    ASSERT_FALSE(ours.empty());

    remove_abandoned_temp_files(dir.path());
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{ours});
}

// The temporary folder and the data folder both private, so that a test sees
// everything an open removes or leaves.
class SweepTest : public testing::DataHomeTest {
protected:
    void SetUp() override {
        DataHomeTest::SetUp();
        tmpdir_.emplace("TMPDIR", temp_.path().string());
        // Made beforehand, so that a listing before the first open sees them.
        fs::create_directories(data_dir() / "covers");
    }
    void TearDown() override {
        tmpdir_.reset();
        DataHomeTest::TearDown();
    }

    // The names in the data folder and its covers folder, the latter as "covers/<name>".
    std::set<std::string> data_files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(data_dir())) names.insert(entry.path().filename().string());
        for (const auto& entry : fs::directory_iterator(data_dir() / "covers")) {
            names.insert("covers/" + entry.path().filename().string());
        }
        return names;
    }

    void open_once() {
        auto opened = open_in_memory(bytes_);
        ASSERT_TRUE(opened) << opened.error().fmt();
    }

    const Bytes bytes_ = testing::changed_fixture_bytes();

private:
    TempDir temp_;
    std::optional<testing::ScopedEnv> tmpdir_;
};

// A pid that no process has: that of a child that has ended and been reaped.
pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    EXPECT_GT(child, 0);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    return child;
}

// A child process that runs write and is stopped by its first write past 16
// bytes, in the middle of writing its temporary file; -1 when that did not
// happen.
pid_t stopped_mid_write(const std::function<void()>& write) {
    const pid_t child = ::fork();
    if (child == 0) {
        struct sigaction stop {};
        stop.sa_handler = [](int) { ::raise(SIGSTOP); };
        ::sigaction(SIGXFSZ, &stop, nullptr);
        const rlimit limit{16, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        write();
        ::_exit(0);
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) return child;
    if (child > 0 && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

// Each writer of the data folder killed while it writes: its temporary file
// stays while the process lives (stopped, here) and goes with the next sweep
// once the process is gone.
TEST_F(SweepTest, AnOpenRemovesWhatWritersKilledMidWriteLeft) {
    const fs::path dune = testing::fixture_library() / "Frank Herbert" / "Dune (6)" / "cover.jpg";
    std::ifstream in(dune, std::ios::binary);
    const Bytes cover((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(cover.size(), 16u);
    const std::string cover_key = "/lib/Frank Herbert/Dune (6)";

    struct Writer {
        const char* what;
        std::string prefix;  // of the name its temporary file takes
        std::function<void()> write;
    };
    const Writer writers[] = {
        {"the library's copy", "tmp-", [] { write_cache_copy(cache_db_path(), Bytes(64 << 10, 7)); }},
        {"the host-key record", "tmp-hostkeys-",
         [] { (void)kobo::ssh::check_host_key("192.0.2.7", {"ssh-ed25519", std::string(68, 'A')}); }},
        {"the reader's book list", "tmp-kobo-index-",
         [] { kobo::write_index("192.0.2.7", {"/mnt/onboard/Herbert, Frank/Dune - Frank Herbert.kepub.epub"}); }},
        {"the cover cache", "covers/." + sha256_hex(cover_key) + ".jpg.",
         [&] { covers::store_cached(cover_key, cover); }},
    };

    const std::set<std::string> before = data_files();
    std::vector<pid_t> children;
    std::set<std::string> leftovers;
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what);
        const std::set<std::string> earlier = data_files();
        const pid_t child = stopped_mid_write(writer.write);
        ASSERT_GT(child, 0) << "the write was not stopped midway";
        children.push_back(child);
        std::vector<std::string> added;
        for (const auto& name : data_files()) {
            if (!earlier.contains(name) && !name.ends_with(".lock")) added.push_back(name);
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(added[0].starts_with(writer.prefix + std::to_string(child) + "-")) << added[0];
        leftovers.insert(added[0]);
    }

    // Stopped is alive: nothing of theirs goes.
    open_once();
    for (const auto& name : leftovers) EXPECT_TRUE(data_files().contains(name)) << name;

    for (const pid_t child : children) {
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    }
    // The open sweeps the data folder once per process: the sweep it ran
    // above is run again here directly.
    remove_abandoned_data_files(data_dir());
    std::set<std::string> left = data_files();
    for (const auto& name : leftovers) EXPECT_FALSE(left.contains(name)) << name;
    std::erase_if(left, [](const std::string& name) { return name.ends_with(".lock"); });
    EXPECT_EQ(left, before);
}

// Planted files: only this user's regular files under the writers' own names
// and pids of processes that are gone; each folder with its own names.
TEST_F(SweepTest, OnlyThisUsersFilesUnderAWritersNameOfAGoneProcessAreRemoved) {
    const std::string gone = std::to_string(dead_pid());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const std::string digest = sha256_hex("/lib/a");
    std::string upper_digest = digest;
    for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const std::vector<std::string> removed = {
        "tmp-" + gone + "-0-123456789",
        "tmp-hostkeys-" + gone + "-4-999999999",
        "tmp-kobo-index-" + gone + "-12-0",
        "covers/." + digest + ".jpg." + gone + "-1-5",
    };
    const std::vector<std::string> kept = {
        "tmp-" + alive + "-0-1",
        "tmp-" + self + "-0-1",
        "tmp-hostkeys-" + alive + "-0-1",
        "covers/." + digest + ".jpg." + alive + "-0-1",
        "covers/." + digest + ".jpg." + self + "-0-1",
        // Names that only look like a writer's.
        "tmp-" + gone + "-1",
        "tmp-" + gone + "-1-2-3",
        "tmp-0" + gone + "-1-2",
        "tmp-" + gone + "-1-1000000000",
        "tmp-" + gone + "-1-2.db",
        "tmp-other-" + gone + "-1-2",
        "xtmp-" + gone + "-1-2",
        "shelvix-meta-" + gone + "-1-2.db",  // the temporary folder's name, not the data folder's
        "covers/tmp-" + gone + "-1-2",
        "covers/" + digest + ".jpg." + gone + "-1-2",
        "covers/." + upper_digest + ".jpg." + gone + "-1-2",
        "covers/." + digest.substr(1) + ".jpg." + gone + "-1-2",
        "covers/." + digest + ".png." + gone + "-1-2",
        "covers/" + digest + ".jpg",
        "smb-metadata.db",
    };
    const auto at = [&](const std::string& name) { return data_dir() / name; };
    for (const auto& name : removed) std::ofstream(at(name)) << "half";
    for (const auto& name : kept) std::ofstream(at(name)) << "kept";

    // What is not a regular file of this user stays under a removable name too.
    const std::string foreign = "tmp-" + gone + "-2-1";
    std::ofstream(at(foreign)) << "theirs";
    ASSERT_EQ(::chown(at(foreign).c_str(), 65534, 65534), 0);  // the tests run as root
    const std::string link = "tmp-" + gone + "-3-1";
    fs::create_symlink(at("smb-metadata.db"), at(link));
    const std::string cover_link = "covers/." + digest + ".jpg." + gone + "-3-1";
    fs::create_symlink(at("covers/" + digest + ".jpg"), at(cover_link));
    const std::string folder = "tmp-" + gone + "-4-1";
    fs::create_directory(at(folder));

    open_once();

    for (const auto& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(at(name)))) << name;
    for (const auto& name : kept) EXPECT_EQ(testing::read_text(at(name)), "kept") << name;
    EXPECT_EQ(testing::read_text(at(foreign)), "theirs");
    EXPECT_TRUE(fs::is_symlink(at(link)));
    EXPECT_TRUE(fs::is_symlink(at(cover_link)));
    EXPECT_TRUE(fs::is_directory(at(folder)));
}

// The copy's name goes as soon as SQLite holds the file open, long before the
// copy into memory (paused between steps) ends: a kill during the copy leaves
// nothing behind.
TEST_F(OpenTest, TheTemporaryFileIsGoneWhileTheCopyStillRuns) {
    const fs::path source = outside_.path() / "big.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(source.c_str(), &raw), SQLITE_OK);
        Connection big(raw);
        ASSERT_EQ(sqlite3_exec(raw,
                               "PRAGMA page_size=1024; CREATE TABLE t(x);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
                               " INSERT INTO t SELECT randomblob(900) FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    std::ifstream in(source, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 3000u * 1024);  // some 30 copy steps, each followed by a pause

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    Clock::time_point last_seen{};  // never seen at all passes too: then it went at once
    std::thread watcher([&] {
        while (!done) {
            if (!fs::is_empty(temp_.path())) last_seen = Clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto opened = open_in_memory(bytes);
    const auto finished = Clock::now();
    done = true;
    watcher.join();
    ASSERT_TRUE(opened) << opened.error().fmt();
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(opened->get(), "SELECT count(*) FROM t", -1, &rows, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(rows, 0), 3000);
    sqlite3_finalize(rows);
    EXPECT_GT(finished - last_seen, std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace shelvix::db
