/*
 * Checks where load_library takes a library's database from. A local library is read straight from
 * its folder, while an SMB library is answered from the cached copy or sent on to the server,
 * depending on the fresh flag and on whether the copy holds anything. The executor runs each load
 * to its end, and the tests then compare the outcome, the load's own figures, the shared sink and
 * the files left in the data folder.
 */
#include "db/load.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "data_home.h"
#include "db/cached_copy.h"
#include "executor.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;
using testing::Executor;
using testing::TempDir;

// Getting this text back is the sign that a load passed the copy by and turned to the server.
constexpr const char* kNotSupported = "SMB libraries are not supported by this build yet";

// Reads the raw bytes, white space included; a missing file gives an empty text, not an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class LoadTest : public testing::DataHomeTest {
protected:
    Executor executor_;
    smb::FetchSinkPtr sink_ = std::make_shared<smb::FetchSink>();
};

TEST_F(LoadTest, LocalLibraryIsReadDirectlyWithoutTheDataFolder) {
    TempDir dir;
    std::ofstream(dir.path() / "metadata.db", std::ios::binary) << "local bytes";
    // The fresh flag must make no difference here, as a local library has no copy to pass by.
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
    // The 11 bytes just read appear in the load's own figures but not in the sink.
    EXPECT_EQ(sink_->snapshot(), smb::FetchStats{});
    // Looking at the parent also catches a load that created just the upper folder.
    EXPECT_FALSE(fs::exists(data_dir().parent_path())) << "a local load must not touch the data folder";
}

TEST_F(LoadTest, MissingLocalDatabaseIsNotFoundWithoutTheDataFolder) {
    TempDir dir;
    LibraryLoad load = executor_.run(load_library(testing::local_library(dir.path().string()), sink_, false));
    ASSERT_FALSE(load.outcome);
    EXPECT_EQ(load.outcome.error().kind, DbError::Kind::NotFound);
    // The error names the database file itself, not the library folder that was passed in.
    EXPECT_EQ(load.outcome.error().location, "file://" + (dir.path() / "metadata.db").string());
    EXPECT_EQ(load.figures.bytes, 0u);
    EXPECT_FALSE(fs::exists(data_dir().parent_path()));
}

// Until the SMB client exists every server read fails at once, so these show
// which loads answer from the copy and which go to the server.
TEST_F(LoadTest, SmbLoadUsesTheCopyUnlessFresh) {
    struct Case {
        const char* name;
        bool fresh;
        // No value means no file at all, while an empty text means a file of zero bytes; both must
        // send the load to the server.
        std::optional<std::string> copy;
        bool copy_answers;
    };
    const Case cases[] = {
        {"not fresh, copy present", false, "copy bytes", true},
        {"not fresh, empty copy", false, "", false},
        {"not fresh, no copy", false, std::nullopt, false},
        {"fresh, copy present", true, "copy bytes", false},
    };
    const SmbLibrary library = SmbLibrary::make("nas", "books", "Calibre", "u", "p", "");
    for (const auto& c : cases) {
        // Clears what the case before left behind; without this the case with no copy would find
        // the empty one.
        fs::remove(cache_db_path());
        if (c.copy) {
            std::ofstream(cache_db_path(), std::ios::binary) << *c.copy;
            // Even a very old copy answers.
            const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86400 * 30, 0}};
            // The copy's modification time is set 30 days back, 2592000 seconds, and UTIME_OMIT
            // leaves the access time alone. The age is expected from that value up to 60 seconds
            // above it, which leaves room for a slow run.
            ASSERT_EQ(utimensat(AT_FDCWD, cache_db_path().c_str(), times, 0), 0);
        }

        LibraryLoad load = executor_.run(load_library(library, sink_, c.fresh));
        if (c.copy_answers) {
            ASSERT_TRUE(load.outcome) << c.name << ": " << load.outcome.error().fmt();
            EXPECT_EQ(text_of(load.outcome->bytes), *c.copy) << c.name;
            const LoadFacts& facts = load.outcome->facts;
            EXPECT_TRUE(facts.copy_hit) << c.name;
            EXPECT_FALSE(facts.copy_stale) << c.name;
            EXPECT_GE(facts.copy_age_secs, 86400u * 30) << c.name;
            EXPECT_LT(facts.copy_age_secs, 86400u * 30 + 60) << c.name;
        } else {
            ASSERT_FALSE(load.outcome) << c.name;
            EXPECT_EQ(load.outcome.error().fmt(), kNotSupported) << c.name;
        }
        // An answer from the copy counts no bytes, unlike a local read, so the figures stay at
        // zero in all four cases.
        EXPECT_EQ(load.figures, smb::FetchStats{}) << c.name;
        EXPECT_EQ(sink_->snapshot(), smb::FetchStats{}) << c.name;
        if (c.copy) {
            // A failed fresh load must not cost the user the copy that a later load can still
            // answer from.
            EXPECT_EQ(read_text(cache_db_path()), *c.copy) << c.name << ": the copy must stay as it was";
        }
        EXPECT_FALSE(fs::exists(stamp_path())) << c.name << ": no stamp without a server read";
    }
}

}  // namespace
}  // namespace shelvix::db
