/*
 * Checks how a library is judged stale, by comparing a stamp of its metadata.db with the one
 * recorded earlier. Two tests run probe_stale and current_stamp as a whole, for a local library
 * and for a server that cannot be listed. The other two check the steps that need no server:
 * picking the stamp out of a folder listing, and comparing it with the recorded text.
 */
#include "db/probe.h"

#include <gtest/gtest.h>

#include "data_home.h"
#include "executor.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;
using testing::Executor;

constexpr const char* kNotSupported = "SMB libraries are not supported by this build yet";

class ProbeTest : public testing::DataHomeTest {
protected:
    Executor executor_;
};

TEST_F(ProbeTest, LocalLibraryIsNeverStaleAndTouchesNothing) {
    // The folder does not exist, yet the probe succeeds: a local library is answered without
    // looking at its path.
    auto probe = executor_.run(probe_stale(testing::local_library("/no/such/library")));
    ASSERT_TRUE(probe) << probe.error().fmt();
    EXPECT_FALSE(probe->stale);
    EXPECT_EQ(probe->stamp, "");
    EXPECT_EQ(probe->recorded, "");
    EXPECT_FALSE(fs::exists(data_dir().parent_path())) << "the stamp file must not be looked for";
}

TEST_F(ProbeTest, SmbListingFailureIsTheProbesFailure) {
    const SmbLibrary library = SmbLibrary::make("nas", "books", "Calibre", "u", "p", "");
    auto probe = executor_.run(probe_stale(library));
    // A failed listing must come back as an error and not as stale or current, since neither is
    // known.
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().kind, DbError::Kind::Message);
    EXPECT_EQ(probe.error().fmt(), kNotSupported);

    auto stamp = executor_.run(current_stamp(library));
    ASSERT_FALSE(stamp);
    EXPECT_EQ(stamp.error().fmt(), kNotSupported);
    EXPECT_TRUE(stamp.error().location.empty());
}

TEST(FindMetadataStamp, FirstEntryNamedMetadataDbInAnyAsciiCase) {
    using Entries = std::vector<FolderEntry>;
    struct Case {
        const char* name;
        Entries entries;
        std::optional<Stamp> expected;
    };
    // The two numbers of the matching entry become the stamp, in the same order, and its folder
    // flag is ignored. The whole name has to match, so a suffix, a leading space or an accented
    // letter rules an entry out.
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
        // No value means that no stamp was recorded.
        std::optional<std::string> recorded;
        bool differs;
    };
    // The recorded text is compared as two numbers, not letter by letter, so blanks around it and
    // plus signs still match 12 and 345. A text that cannot be read as exactly two numbers counts
    // as different, the same as a missing one.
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
