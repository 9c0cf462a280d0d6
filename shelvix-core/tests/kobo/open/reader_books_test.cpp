// Opening files in KOReader and listing the reader's books, against the
// test reader (BusyBox sh as root's shell, a stand-in KOReader that records
// what it was asked to open).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kobo/open/list_books.h"
#include "kobo/open/open_path.h"
#include "reader_test_fixture.h"

namespace shelvix::kobo::open {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;

// The test's own view of the folder that the reader knows as /mnt/onboard: a file written to
// Books/ here is opened there as /mnt/onboard/Books/.
fs::path onboard() { return env("SHELVIX_TEST_ONBOARD"); }

// Creates the parent folders too, so a name with slashes or a line feed in a folder name can be
// given as it is.
void put_on_reader(const std::string& relative, const std::string& bytes = "epub") {
    const fs::path file = onboard() / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The stand-in KOReader runs in the background: its record may lag the run.
std::string koreader_log_once_it_has(std::size_t lines) {
    std::string log;
    // Polls for at most 50 times 100 ms, about 5 seconds. When the lines never come, the last log
    // read is returned, so the caller's comparison shows what is there.
    for (int wait = 0; wait < 50; ++wait) {
        log = read_file(env("SHELVIX_TEST_KOREADER_LOG"));
        if (count_of(log, "argc=") >= lines) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return log;
}

// Wraps the two calls under test so that each runs to its end on the fixture's executor and hands
// back a plain result.
class ReaderBooksTest : public RunnerTest {
protected:
    KoboOutcome open(const std::string& path, std::string ip = "127.0.0.1") {
        return executor_->run(open_path(password(), std::move(ip), path));
    }
    Expected<ReaderListing, ListFailure> list(ssh::SshAuth auth) {
        return executor_->run(list_books("127.0.0.1", std::move(auth)));
    }
};

// Each name holds something a shell would act on if the path were not quoted: quotes, command
// substitution, a semicolon, a backslash, wildcards or a leading dash.
TEST_F(ReaderBooksTest, OpensEveryPathExactlyAsGiven) {
    const std::string names[] = {
        "it's mine.epub",    "$(echo opened).epub", "`echo opened`.epub", "back\\slash.epub",
        "\"quoted\".epub",   "a; echo opened.epub", "-n.epub",            "caf\xc3\xa9 * ?.epub",
    };
    std::string expected_log;
    std::size_t opened = 0;
    for (const std::string& name : names) {
        put_on_reader("Books/" + name);
        const std::string path = "/mnt/onboard/Books/" + name;
        const KoboOutcome outcome = open(path);
        // get_if gives null for any other outcome, and the failure text is built only when the
        // assertion fails, so std::get<Failed> is not reached after a success.
        const auto* done = std::get_if<Opened>(&outcome);
        ASSERT_NE(done, nullptr) << name << ": " << std::get<Failed>(outcome).message;
        EXPECT_EQ(done->path, path);
        EXPECT_TRUE(done->output.ends_with("launched: " + path)) << done->output;
        // "argc=1" shows that the path arrived as one argument; "a; echo opened.epub" split at its
        // spaces would give three. The log grows over the loop, so each pass compares all lines so
        // far and would also notice a file opened twice.
        expected_log += "argc=1 [" + path + "]\n";
        EXPECT_EQ(koreader_log_once_it_has(++opened), expected_log) << name;
    }
}

TEST_F(ReaderBooksTest, APathOffTheStorageIsRefusedBeforeAnyRun) {
    // Real files all: only the check stands between them and KOReader.
    put_on_reader("Books/two\nlines.epub");
    // The second and third paths begin with the storage folder but lead to /etc/passwd once their
    // ".." parts are followed, so comparing the beginning alone would let them through.
    for (const std::string path : {"/etc/passwd", "/mnt/onboard/../../etc/passwd", "/mnt/onboard/./Books/../../../etc/passwd",
                                   "/mnt/onboard/Books/two\nlines.epub"}) {
        const KoboOutcome refused{Failed{"Not a book on the Kobo's storage: " + path, 1}};
        EXPECT_EQ(open(path), refused);
        // No run: an unreachable reader gives the same answer, not a connect failure.
        EXPECT_EQ(open(path, "127.0.0.2"), refused);
    }
    EXPECT_EQ(read_file(env("SHELVIX_TEST_KOREADER_LOG")), "") << "KOReader was never started";
}

TEST_F(ReaderBooksTest, AMissingFileAStartScriptGoneAndAnUnreachableReaderFail) {
    EXPECT_EQ(open("/mnt/onboard/none.epub"),
              (KoboOutcome{Failed{"Failed to open on Kobo: not found: /mnt/onboard/none.epub", 1}}));

    // The book is there, which leaves the missing start script as the reason for the failure.
    put_on_reader("Books/here.epub");
    fs::remove(onboard() / ".adds/koreader/koreader.sh");
    EXPECT_EQ(open("/mnt/onboard/Books/here.epub"),
              (KoboOutcome{Failed{"Failed to open on Kobo: KOReader not found: /mnt/onboard/koreader/koreader.sh", 1}}));

    const KoboOutcome unreachable = open("/mnt/onboard/Books/here.epub", "127.0.0.2");
    const auto* failed = std::get_if<Failed>(&unreachable);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->code, -1);
    // Just the beginning is compared, because the rest is the connection error's own wording. Code
    // -1 stands for a run that never reached the reader.
    EXPECT_TRUE(failed->message.starts_with("Failed to open on Kobo: ssh connect failed: ")) << failed->message;
}

// Hidden folders, "._" files, an upper-case ".EPUB" and names with a line feed are all left out.
// In byte order "Z/" comes before "a/".
TEST_F(ReaderBooksTest, ListsTheEpubFilesOnTheStorageInByteOrder) {
    // Only this test's books, should the binary run whole beside one reader.
    for (const auto& entry : fs::directory_iterator(onboard())) {
        // .adds stays because it holds KOReader's start script, and the expected listing says that
        // KOReader is there.
        if (entry.path().filename() != ".adds") fs::remove_all(entry.path());
    }
    for (const char* name : {"Books/b.kepub.epub", "Books/a b.epub", "Z/c.epub", "a/d.epub", ".kobo/hidden.epub",
                             "Books/._resource.epub", "Books/LOUD.EPUB", "Books/notes.txt",
                             // A folder "x" + line feed: read by lines, the rest would name /tmp/....
                             "x\n/tmp/outside/Planted.epub", "Books/two\nlines.epub"}) {
        put_on_reader(name);
    }
    const auto listed = list(password());
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, (ReaderListing{{"/mnt/onboard/Books/a b.epub", "/mnt/onboard/Books/b.kepub.epub",
                                       "/mnt/onboard/Z/c.epub", "/mnt/onboard/a/d.epub"},
                                      true}));

    // A rejected password gives 255, which tells it apart from the -1 of a reader that cannot be
    // reached.
    const auto refused = list(ssh::Password{"wrong"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (ListFailure{"Failed to list books on Kobo: SSH auth failed for 127.0.0.1 (password rejected) \u2014 check "
                           "Settings \u2192 Kobo.",
                           255}));
}

}  // namespace
}  // namespace shelvix::kobo::open
