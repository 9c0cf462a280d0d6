/*
 * Checks the local copy of a database file and the one-line stamp kept next to it. The stamp
 * parser is tested alone from a table. The other tests write through the library's functions and
 * mostly look at the result on disk, by raw text and by folder listing, so that a mistake shared
 * by a writer and its reader still shows. The listings also prove that a write, finished or
 * failed, leaves no temporary name behind. Failures are provoked through a file size limit and
 * through folders placed where files should go.
 */
#include "db/cached_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "data_home.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The iterator gives names in no fixed order, hence the sort before comparing with a literal list.
// Hidden names are listed too, so a leftover temporary changes the result whatever it is called.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a file's modification time relative to now.
void set_mtime(const fs::path& path, std::chrono::seconds from_now) {
    const auto when = std::chrono::system_clock::now() + from_now;
    // UTIME_OMIT leaves the access time alone. The second entry is the modification time, in whole
    // seconds.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    // A fatal assertion returns from this helper only, so the helper must be void, and the calling
    // test runs on with the failure recorded.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ParseStamp, ReadsSizeColonMtimeAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<Stamp> expected;
    };
    // The size is an unsigned and the time a signed 64-bit number. The largest values parse, and
    // one more, such as 18446744073709551616, is refused instead of wrapping to 0. Blanks are
    // dropped around the text but not beside the colon, and a number takes at most one sign.
    const Case cases[] = {
        {"12:345\n", Stamp{12, 345}},
        {" \t12:345\r\n", Stamp{12, 345}},
        {"5:-1", Stamp{5, -1}},
        {"+5:+1", Stamp{5, 1}},
        {"0:0", Stamp{0, 0}},
        {"18446744073709551615:9223372036854775807", Stamp{UINT64_MAX, INT64_MAX}},
        {"1:-9223372036854775808", Stamp{1, INT64_MIN}},
        {"-5:1", std::nullopt},
        {"5:", std::nullopt},
        {":5", std::nullopt},
        {"5:1:2", std::nullopt},
        {"5 :1", std::nullopt},
        {"5: 1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"5", std::nullopt},
        {"+:1", std::nullopt},
        {"5:-", std::nullopt},
        {"++5:1", std::nullopt},
        {"5:+-1", std::nullopt},
        {"5:-+1", std::nullopt},
        {"0x5:1", std::nullopt},
        {"5:1.0", std::nullopt},
        {"18446744073709551616:1", std::nullopt},
        {"1:9223372036854775808", std::nullopt},
        {"1:-9223372036854775809", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_stamp(c.text), c.expected) << '"' << c.text << '"';
}

class CachedCopyTest : public testing::DataHomeTest {
protected:
    // Must stay above copy_, whose initializer calls folder_.path(): members are built in the
    // order they are declared.
    TempDir folder_;
    fs::path copy_ = folder_.path() / "smb-metadata.db";
};

TEST_F(CachedCopyTest, FilesLiveInTheDataFolder) {
    EXPECT_EQ(cache_db_path(), data_dir() / "smb-metadata.db");
    EXPECT_EQ(stamp_path(), data_dir() / "smb-metadata.stamp");
    EXPECT_TRUE(fs::is_directory(data_dir()));
}

TEST_F(CachedCopyTest, CopyIsReplacedWholeAndReadBackExactly) {
    // The zero byte, 0xff and the newline would be cut or altered if the bytes passed through C
    // strings or text conversion.
    const Bytes first = {'S', 'Q', 'L', 0, 0xff, '\n'};
    write_cache_copy(copy_, first);
    auto copy = read_cache_copy(copy_);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytes, first);
    EXPECT_LT(copy->age_secs, 60u);

    // Appending instead of replacing would read back as 100006 bytes.
    const Bytes second(100000, 'x');
    write_cache_copy(copy_, second);
    copy = read_cache_copy(copy_);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytes, second);
    EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"smb-metadata.db"});
}

TEST_F(CachedCopyTest, AgeComesFromTheModificationTime) {
    write_text(copy_, "bytes");
    set_mtime(copy_, std::chrono::hours(-2));
    auto copy = read_cache_copy(copy_);
    ASSERT_TRUE(copy);
    EXPECT_GE(copy->age_secs, 7200u);
    EXPECT_LT(copy->age_secs, 7200u + 60);

    // A time one hour ahead would give a negative age, which has no unsigned value, so the age is
    // reported as unknown while the bytes are still served.
    set_mtime(copy_, std::chrono::hours(1));
    copy = read_cache_copy(copy_);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->age_secs, kUnknownAge);
}

TEST_F(CachedCopyTest, MissingEmptyOrUnreadableCopyIsNone) {
    EXPECT_FALSE(read_cache_copy(copy_));
    write_text(copy_, "");
    EXPECT_FALSE(read_cache_copy(copy_));
    fs::remove(copy_);
    // A folder at the path exists but cannot be read as a file, even by root, which permission
    // bits would not stop.
    fs::create_directory(copy_);
    EXPECT_FALSE(read_cache_copy(copy_));
}

TEST_F(CachedCopyTest, EmptyBytesWriteNothing) {
    write_cache_copy(copy_, {});
    EXPECT_FALSE(fs::exists(copy_));
    write_text(copy_, "old");
    write_cache_copy(copy_, {});
    EXPECT_EQ(read_text(copy_), "old");
}

TEST_F(CachedCopyTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    write_text(copy_, "old");
    // A file size limit makes the write of the new bytes fail part-way.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the write
    // returns an error that the code under test can handle.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops, so the saved value can be restored without privileges. Of the
    // 65536 bytes below, no more than 4096 fit.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    write_cache_copy(copy_, Bytes(65536, 'n'));
    // The limit holds for the whole process, so it is lifted before the checks, which may have to
    // write their own report.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read_text(copy_), "old");
    EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"smb-metadata.db"});
}

TEST_F(CachedCopyTest, FailedRenameLeavesNoTemporary) {
    // A non-empty folder where the file should be: the rename over it fails.
    fs::create_directory(copy_);
    write_text(copy_ / "keep", "");
    const fs::path stamp = folder_.path() / "smb-metadata.stamp";
    fs::create_directory(stamp);
    write_text(stamp / "keep", "");

    write_cache_copy(copy_, Bytes{'n', 'e', 'w'});
    write_stamp(stamp, Stamp{1, 2});
    EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{"smb-metadata.db", "smb-metadata.stamp"}));
}

TEST_F(CachedCopyTest, StampFileHoldsOneLineAndReadsBackTrimmed) {
    // Neither parent folder exists, so write_stamp has to create both.
    const fs::path stamp = folder_.path() / "not" / "yet" / "smb-metadata.stamp";
    write_stamp(stamp, Stamp{12, 345});
    EXPECT_EQ(read_text(stamp), "12:345\n");
    write_stamp(stamp, Stamp{5, -1});
    EXPECT_EQ(read_text(stamp), "5:-1\n");
    EXPECT_EQ(read_stamp_text(stamp), "5:-1");
    EXPECT_EQ(names_in(stamp.parent_path()), std::vector<std::string>{"smb-metadata.stamp"});
}

TEST_F(CachedCopyTest, StampTextIsNoneWhenMissingOrNotUtf8) {
    const fs::path stamp = folder_.path() / "smb-metadata.stamp";
    EXPECT_EQ(read_stamp_text(stamp), std::nullopt);
    // The byte 0xff occurs nowhere in valid UTF-8, and it spoils the whole text, not just its own
    // place.
    write_text(stamp, "  garbled \xff\n");
    EXPECT_EQ(read_stamp_text(stamp), std::nullopt);
    // Reading does not parse: text that is no stamp still comes back, trimmed.
    write_text(stamp, "  not a stamp \n");
    EXPECT_EQ(read_stamp_text(stamp), "not a stamp");
}

// Concurrent writers of one process must not share a temporary file: each
// write lands whole, and none is lost to another's half-written file.
TEST_F(CachedCopyTest, ConcurrentWritersAllLandWhole) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                // Thread 3 at step 17 writes stamp-3-17 and copy-3-17. No two writes share a
                // target, so damage can only come from what the writers share on the way there.
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                write_stamp(folder_.path() / ("stamp-" + name), Stamp{static_cast<std::uint64_t>(t), i});
                write_cache_copy(folder_.path() / ("copy-" + name), Bytes(name.begin(), name.end()));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // Wrong contents count here as well. Counting gives one failure line where up to 1600 files
    // could be bad.
    std::size_t missing = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = std::to_string(t) + "-" + std::to_string(i);
            const Stamp stamp{static_cast<std::uint64_t>(t), i};
            if (read_text(folder_.path() / ("stamp-" + name)) != stamp.text() + "\n") ++missing;
            if (read_text(folder_.path() / ("copy-" + name)) != name) ++missing;
        }
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(names_in(folder_.path()).size(), 2u * kThreads * kWrites) << "a temporary file was left behind";
}

}  // namespace
}  // namespace shelvix::db
