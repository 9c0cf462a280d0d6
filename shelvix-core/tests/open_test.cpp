/*
 * Checks the two steps that lead from a Calibre library to a usable connection:
 * read_local_metadata fetches the bytes of metadata.db, and open_in_memory turns such bytes into
 * an SQLite database held in memory. The second step passes through a temporary file, so the
 * fixture redirects TMPDIR to a private folder and requires it to be empty after each test,
 * whether the opens worked or failed. Both steps refuse empty input and apply the same size limit.
 */
#include "db/open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "db/books.h"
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
        // The value is copied because the setenv call below may invalidate the pointer that getenv
        // returned.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TMPDIR", temp_.path().c_str(), 1);
    }
    void TearDown() override {
        // This has to run here, while temp_ still exists; its folder is cleaned up when the
        // fixture is destroyed.
        EXPECT_TRUE(fs::is_empty(temp_.path())) << "an open left a file behind";
        if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
        else unsetenv("TMPDIR");
    }

    TempDir outside_;  // created before TMPDIR moves, so it lies outside the watched folder
    TempDir temp_;
    // No value means TMPDIR was not set, so TearDown removes it instead of leaving it set to an
    // empty text.
    std::optional<std::string> saved_;
};

// Gives -1, which no real count can be, when the query fails. EXPECT is used because GoogleTest's
// ASSERT macros work only in functions that return void.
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
    // The empty case reads "not found at ." because open_in_memory gets bytes alone and has no
    // path to name. The other cases fail at the backup step, when SQLite first reads the temporary
    // file: 4096 letters lack its header, while the rest start like a real database but end too
    // early. Losing just the last 4096 bytes is enough to be refused.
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
    // PROT_NONE makes any direct access from the test process crash, so a size check that came
    // after reading the bytes could not go unnoticed.
    void* pages = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const auto* start = static_cast<const std::uint8_t*>(pages);

    // The limit itself is already too large: 536870912 bytes are refused, and 536870911 is the
    // largest size let through.
    for (std::size_t size : {kMaxDatabaseBytes, kMaxDatabaseBytes + 1}) {
        auto opened = open_in_memory({start, size});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().fmt(), "Calibre database unreadable: unusable size " + std::to_string(size));
    }
    // One byte less passes the check and only fails when the unreadable pages are written.
    auto accepted = open_in_memory({start, kMaxDatabaseBytes - 1});
    ASSERT_FALSE(accepted);
    // The kernel reports unreadable memory given to a write as an error instead of stopping the
    // process, which is why this arrives as a normal failure. TearDown then checks that the broken
    // write left no file.
    EXPECT_TRUE(accepted.error().fmt().starts_with("Calibre database unreadable: temp write: "))
        << accepted.error().fmt();
    munmap(pages, reserved);
}

TEST_F(OpenTest, ConcurrentOpensKeepTheirTemporaryFilesApart) {
    const Bytes bytes = testing::changed_fixture_bytes();
    constexpr int kThreads = 8;
    // Each thread writes only its own element, so no lock is needed, and the values are read after
    // all threads have been joined. A thread whose first open fails leaves its -1 in place.
    std::vector<std::int64_t> counts(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run; the bytes are shared by reference and only read.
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
    // Comparing with the size on disk shows that the file was read to its end.
    EXPECT_EQ(bytes->size(), fs::file_size(library / "metadata.db"));
}

TEST_F(OpenTest, LocalDatabaseThatCannotBeReadIsNotFound) {
    const fs::path missing = outside_.path() / "missing";
    const fs::path empty = outside_.path() / "empty";
    const fs::path folder = outside_.path() / "folder";
    fs::create_directories(empty);
    std::ofstream(empty / "metadata.db").close();
    // Creates a folder under the database's own name, so the path exists but cannot be read as a
    // file.
    fs::create_directories(folder / "metadata.db");

    struct Case {
        fs::path dir;
        // Either the system's own error text or, for a file that has no bytes, the fixed words
        // "empty file".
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
        // All three cases share one kind, although something does exist at the path in two of
        // them; just the detail tells them apart.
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
    // The file gets exactly the smallest refused size. As it is sparse, its length is 536870912
    // while it holds no data, and the message matches the one open_in_memory gives for the same
    // size.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxDatabaseBytes)), 0);  // sparse: no disk used
    ::close(fd);
    auto bytes = read_local_metadata(dir.string());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().fmt(), "Calibre database unreadable: unusable size 536870912");
}

}  // namespace
}  // namespace shelvix::db
