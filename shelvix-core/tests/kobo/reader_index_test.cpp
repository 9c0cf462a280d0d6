// The reader book list file: what it reads back, whose list it is, and
// what adding a path does.

#include "kobo/reader_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/data_dir.h"
#include "scoped_env.h"
#include "test_library.h"

namespace shelvix::kobo {
namespace {

namespace fs = std::filesystem;
using Paths = std::optional<std::vector<std::string>>;

class ReaderIndexTest : public ::testing::Test {
protected:
    // Runs before each test body, so app_data_dir() resolves inside this test's own temporary
    // directory and no test meets a list left by another.
    void SetUp() override { data_.emplace("XDG_DATA_HOME", dir_.path().string()); }

    fs::path file() const { return app_data_dir() / kReaderIndexFileName; }
    void write_raw(const std::string& text) const {
        // A fresh temporary directory has no application folder yet, and an ofstream does not
        // create parent folders. The stream is a temporary, so the text is flushed and closed at
        // the end of the next statement, before read_index opens the file.
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    }
    std::string raw() const {
        // Binary mode keeps CR and LF as stored. A missing file gives an empty string here, not an
        // error.
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    shelvix::testing::TempDir dir_;
    // Members are destroyed in reverse order, so the environment override goes before the
    // directory it points to.
    std::optional<shelvix::testing::ScopedEnv> data_;
};

TEST_F(ReaderIndexTest, ReadsTheTrimmedPathsOfItsOwnReaderOnly) {
    EXPECT_EQ(read_index("10.0.0.2"), std::nullopt) << "no file";
    struct Case {
        const char* name;
        std::string text;
        Paths expected;
    };
    // The expected value is nullopt, not an empty list, whenever no path is accepted. Bad lines
    // are dropped one by one: of five paths in the storage case only ok.epub is left, and even the
    // harmless "/./" form is refused.
    const Case cases[] = {
        {"two paths", "# reader: 10.0.0.2\n/mnt/onboard/a.epub\n/mnt/onboard/b c.epub\n",
         Paths{{"/mnt/onboard/a.epub", "/mnt/onboard/b c.epub"}}},
        {"CR LF, blank lines and indents", "# reader: 10.0.0.2\r\n\r\n  /mnt/onboard/a.epub \r\n\t\n/mnt/onboard/b.epub",
         Paths{{"/mnt/onboard/a.epub", "/mnt/onboard/b.epub"}}},
        {"lines that lead off the storage",
         "# reader: 10.0.0.2\n/etc/shadow\n/mnt/onboard/../../etc/Dune.epub\n/mnt/onboard/./Dune.epub\n"
         "/mnt/onboard/ok.epub\n/b.epub\n",
         Paths{{"/mnt/onboard/ok.epub"}}},
        {"nothing on the storage", "# reader: 10.0.0.2\n/etc/shadow/Dune.epub\n", std::nullopt},
        {"blank lines only", "# reader: 10.0.0.2\n\n  \n", std::nullopt},
        {"another reader's list", "# reader: 10.0.0.3\n/mnt/onboard/a.epub\n", std::nullopt},
        {"a list that names no reader", "/mnt/onboard/a.epub\n", std::nullopt},
        {"not UTF-8", "# reader: 10.0.0.2\n/mnt/onboard/\xff.epub\n", std::nullopt},
    };
    for (const Case& c : cases) {
        write_raw(c.text);
        EXPECT_EQ(read_index("10.0.0.2"), c.expected) << c.name;
    }
}

TEST_F(ReaderIndexTest, WritesAWholeFileAndAddsOnlyWhatIsNew) {
    write_index("10.0.0.2", {"/mnt/onboard/a.epub", "/mnt/onboard/b.epub"});
    EXPECT_EQ(raw(), "# reader: 10.0.0.2\n/mnt/onboard/a.epub\n/mnt/onboard/b.epub\n");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read_index("10.0.0.2"), (Paths{{"/mnt/onboard/a.epub", "/mnt/onboard/b.epub"}}));

    // A path with a line feed would read back as two lines, the second
    // anywhere: such paths never enter the file.
    write_index("10.0.0.2", {"/mnt/onboard/x\n/etc/shadow.epub", "/mnt/onboard/a.epub", "/etc/passwd",
                             "/mnt/onboard/b.epub"});
    EXPECT_EQ(raw(), "# reader: 10.0.0.2\n/mnt/onboard/a.epub\n/mnt/onboard/b.epub\n");

    // Duplicates are found by exact text. The same path leaves the file as it was, while A.epub
    // differs from a.epub in case and is appended at the end.
    add_to_index("10.0.0.2", "/mnt/onboard/a.epub");
    EXPECT_EQ(raw(), "# reader: 10.0.0.2\n/mnt/onboard/a.epub\n/mnt/onboard/b.epub\n") << "already there";
    add_to_index("10.0.0.2", "/mnt/onboard/A.epub");
    EXPECT_EQ(read_index("10.0.0.2"), (Paths{{"/mnt/onboard/a.epub", "/mnt/onboard/b.epub", "/mnt/onboard/A.epub"}}));

    // Another reader's copy starts that reader's list.
    add_to_index("10.0.0.3", "/mnt/onboard/c.epub");
    EXPECT_EQ(read_index("10.0.0.3"), (Paths{{"/mnt/onboard/c.epub"}}));
    EXPECT_EQ(read_index("10.0.0.2"), std::nullopt);

    fs::remove(file());
    add_to_index("10.0.0.2", "/mnt/onboard/d.epub");
    EXPECT_EQ(raw(), "# reader: 10.0.0.2\n/mnt/onboard/d.epub\n") << "a missing file";

    // Counts whatever lies beside the list after all the writes above. Only the list itself may
    // remain, so a leftover from any earlier write would raise the count above 1.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path())) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file left";
}

}  // namespace
}  // namespace shelvix::kobo
