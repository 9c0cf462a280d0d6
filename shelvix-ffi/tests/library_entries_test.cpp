/*
 * Tests the C entries for browsing, listing, searching, book details and the staleness probe
 * against local libraries. A test passes a JSON description, then reads the returned envelope as
 * an ok value, an error message or raw text. Together the tests fix the exact messages and the
 * order in which faults are found, the shortening of huge texts, and a quick answer when the
 * database is no regular file. The last test compares answers from many threads with those of a
 * single one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "entry_call.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

using testing::error_of;
using testing::local_config;
using testing::ok_of;
using testing::TempDir;

class LibraryEntries : public ::testing::Test {
protected:
    // The order matters: library_ is copied into dir_, and config_ is built from library_.
    TempDir dir_;
    std::string library_ = testing::copy_fixture_library(dir_).string();
    std::string config_ = local_config(library_);
};

std::vector<std::string> names(const Json& rows) {
    std::vector<std::string> out;
    // Takes "title" where a row has no "name", so one helper serves author, series and book rows.
    // A row with neither gives an empty text, which then fails the comparison.
    for (const auto& row : rows) out.push_back(row.value("name", row.value("title", "")));
    return out;
}

TEST_F(LibraryEntries, BrowseModesAnswerTheirRows) {
    const Json authors = ok_of(shelvix_browse(config_.c_str(), "authors", false, false));
    ASSERT_EQ(authors.size(), 9u);
    EXPECT_EQ(authors[1]["name"], "Frank Herbert");
    EXPECT_EQ(authors[1]["first_book_path"], library_ + "/Frank Herbert/Dune (6)");

    EXPECT_EQ(names(ok_of(shelvix_browse(config_.c_str(), "series", true, false))),
              (std::vector<std::string>{"The Lord of the Rings", "Dune"}));
    EXPECT_EQ(ok_of(shelvix_browse(config_.c_str(), "tags", false, false)).size(), 9u);
    // Spaces around the tag and the case of its letters make no difference. A tag that does not
    // exist gives an empty list, not an error.
    EXPECT_EQ(names(ok_of(shelvix_browse(config_.c_str(), "tag_series:  science FICTION ", false, false))),
              (std::vector<std::string>{"Dune"}));
    EXPECT_EQ(ok_of(shelvix_browse(config_.c_str(), "tag_series:No Such Tag", false, false)), Json::array());
    // A leading plus sign is allowed, so this asks for author 1.
    EXPECT_EQ(names(ok_of(shelvix_browse(config_.c_str(), "author_books:+1", false, false))),
              (std::vector<std::string>{"The Fellowship of the Ring", "The Hobbit", "The Return of the King",
                                        "The Two Towers"}));
    // by_author doubles as the series drill-down's order by series index.
    EXPECT_EQ(names(ok_of(shelvix_browse(config_.c_str(), "series_books:2", true, true))),
              (std::vector<std::string>{"Dune", "Dune: Interlude", "Dune Messiah"}));
    EXPECT_EQ(ok_of(shelvix_browse(config_.c_str(), "author_books:-7", false, false)), Json::array());
}

TEST_F(LibraryEntries, BrowseRefusesWhatItCannotRead) {
    struct Case {
        const char* mode;
        std::string message;
    };
    // Mode names are matched with their case. An id must fill the whole rest of the text as one
    // optional sign and digits; unlike a tag name it is not trimmed, so " 12" is refused.
    // 9223372036854775808 is one more than the largest signed 64-bit number. A tag of spaces alone
    // is empty once trimmed and counts as missing.
    const Case cases[] = {
        {"Authors", "unknown browse mode: Authors"},
        {"", "unknown browse mode: "},
        {"tag_series:   ", "missing tag name"},
        {"author_books:", "bad author id"},
        {"author_books:+", "bad author id"},
        {"author_books:-", "bad author id"},
        {"author_books:12a", "bad author id"},
        {"author_books: 12", "bad author id"},
        {"author_books:9223372036854775808", "bad author id"},
        {"series_books:+-1", "bad series id"},
        {"series_books:1.5", "bad series id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(shelvix_browse(config_.c_str(), c.mode, false, false)), c.message) << c.mode;
    }
    // The smallest signed 64-bit number is still a valid id, and an id that matches no author
    // gives an empty list.
    EXPECT_EQ(ok_of(shelvix_browse(config_.c_str(), "author_books:-9223372036854775808", false, false)),
              Json::array());
}

// A FIFO or a device planted as metadata.db: every entry answers at once, and
// no thread is left blocked on it.
TEST_F(LibraryEntries, ADatabaseThatIsNoFileAnswersAtOnce) {
    testing::TempDir fifo_library;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. /dev/zero
    // opens at once but has no end, so reading it whole would never finish.
    ASSERT_EQ(::mkfifo((fifo_library.path() / "metadata.db").c_str(), 0600), 0);
    testing::TempDir device_library;
    std::filesystem::create_symlink("/dev/zero", device_library.path() / "metadata.db");
    for (const auto* dir : {&fifo_library, &device_library}) {
        const std::string config = testing::local_config(dir->path().string(), {{"fresh", "1"}});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(testing::error_of(shelvix_test_library(config.c_str())),
                  "Calibre database unreadable: metadata.db is not a regular file");
        EXPECT_EQ(testing::error_of(shelvix_browse(config.c_str(), "authors", false, false)),
                  "Calibre database unreadable: metadata.db is not a regular file");
        // The two seconds cover both calls on one library together.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // The reads ran on short-lived threads of their own; none stays behind.
    const auto blocking_threads = [] {
        int count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            // The comm file holds the thread's name and a newline, which getline strips. Linux
            // keeps at most 15 characters of a name, and "shelvix-block" has 13, so it can be
            // compared whole. If the thread ends between the listing and this read, name stays
            // empty and is not counted.
            std::getline(comm, name);
            if (name == "shelvix-block") ++count;
        }
        return count;
    };
    // A thread may still be winding down after its answer was returned, so this waits up to 200
    // times 10 ms, about two seconds, before the count must be zero.
    for (int i = 0; i < 200 && blocking_threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(blocking_threads(), 0);
}

TEST_F(LibraryEntries, HugeCallerTextsGiveShortMessages) {
    const std::string huge_mode(10 << 20, 'm');
    // Of the 10 MiB mode, 300 characters and an ellipsis come back.
    EXPECT_EQ(error_of(shelvix_browse(config_.c_str(), huge_mode.c_str(), false, false)),
              "unknown browse mode: " + std::string(300, 'm') + "\u2026");
    // Cut by characters: 300 of these are 900 bytes.
    std::string wide_mode;
    // Adds one character of three bytes per round, 1200 bytes in the end. A limit counted in bytes
    // would keep just 100 of these characters.
    for (int i = 0; i < 400; ++i) wide_mode += "\xE3\x83\x8E";
    EXPECT_EQ(error_of(shelvix_browse(config_.c_str(), wide_mode.c_str(), false, false)),
              "unknown browse mode: " + wide_mode.substr(0, 900) + "\u2026");

    // The folder is quoted in the core's message; the envelope cuts what the core does not.
    const std::string folder = dir_.path().string() + "/" + std::string(10 << 20, 'd');
    const std::string huge_dir = local_config(folder);
    EXPECT_EQ(error_of(shelvix_test_library(huge_dir.c_str())),
              "Calibre database not found at " + ("file://" + folder).substr(0, 300) +
                  "\u2026.\nCheck Settings \u2192 SMB server and Calibre path.\nFile name too long");
    // The third call also has a huge mode, but the library fails to open before the mode is looked
    // at, so the folder's message is expected there too.
    for (char* envelope : {shelvix_test_library(huge_dir.c_str()),
                           shelvix_browse(huge_dir.c_str(), "authors", false, false),
                           shelvix_browse(huge_dir.c_str(), huge_mode.c_str(), false, false)}) {
        const std::string text = testing::take_text(envelope);
        EXPECT_LT(text.size(), 4096u) << text.substr(0, 200);
        EXPECT_TRUE(text.starts_with(R"({"error":"Calibre database not found at file://)")) << text.substr(0, 200);
    }
}

TEST_F(LibraryEntries, ArgumentsAndDescriptionsAreCheckedFirst) {
    // A null pointer gets an error envelope like other bad input, whether it stands for the
    // description, the mode or the parameters.
    EXPECT_EQ(error_of(shelvix_browse(nullptr, "authors", false, false)), "null string argument");
    EXPECT_EQ(error_of(shelvix_browse(config_.c_str(), nullptr, false, false)), "null string argument");
    EXPECT_TRUE(error_of(shelvix_browse("{\"source\":", "authors", false, false)).starts_with("bad config json: "));
    EXPECT_EQ(error_of(shelvix_test_library(R"({"source":"local","local_dir":""})")),
              "not configured: no local library folder");
    // An unknown mode still opens the library first, so its failure comes first.
    const std::string missing = local_config(dir_.path().string() + "/nowhere");
    EXPECT_TRUE(error_of(shelvix_browse(missing.c_str(), "bogus", false, false))
                    .starts_with("Calibre database not found at file://"));
    // Parameters that do not parse are refused before any load.
    EXPECT_TRUE(error_of(shelvix_search(missing.c_str(), "{oops")).starts_with("bad params json: "));
    EXPECT_EQ(error_of(shelvix_search(config_.c_str(), nullptr)), "null string argument");
}

TEST_F(LibraryEntries, DetailsListCountAndSearch) {
    const Json hobbit = ok_of(shelvix_book_detail(config_.c_str(), 1));
    EXPECT_EQ(hobbit["title"], "The Hobbit");
    EXPECT_EQ(hobbit["tags"], "Fantasy, Classic");
    EXPECT_EQ(error_of(shelvix_book_detail(config_.c_str(), 0)), "unknown book id: 0");
    EXPECT_EQ(error_of(shelvix_book_detail(config_.c_str(), -12)), "unknown book id: -12");

    const Json all = ok_of(shelvix_list_books(config_.c_str(), nullptr, false, false, false));
    // Null means no filter here, the same as an empty text, although browse and search refuse a
    // null text.
    EXPECT_EQ(all, ok_of(shelvix_list_books(config_.c_str(), "", false, false, false)));
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all[0]["has_cover"], false);
    EXPECT_EQ(ok_of(shelvix_list_books(config_.c_str(), "dune", false, false, false)).size(), 3u);

    EXPECT_EQ(ok_of(shelvix_test_library(config_.c_str())), (Json{{"books", 14}}));

    EXPECT_EQ(ok_of(shelvix_search(config_.c_str(), "{}")).size(), 15u);
    EXPECT_EQ(ok_of(shelvix_search(config_.c_str(), "[1]")).size(), 15u);  // not an object: all fields empty
    const Json dune = ok_of(shelvix_search(config_.c_str(), R"({"series":"Dune","sort_descending":true})"));
    // The exact reverse of the order by series index that the drill-down gives above.
    EXPECT_EQ(names(dune), (std::vector<std::string>{"Dune Messiah", "Dune: Interlude", "Dune"}));
}

TEST_F(LibraryEntries, ProbeOfALocalLibraryIsNeverStale) {
    // Comparing the raw text also fixes the order of the keys and that stale is the number 0, not
    // false.
    EXPECT_EQ(testing::take_text(shelvix_probe_metadata_stale(config_.c_str())),
              R"({"ok":{"recorded":"","stale":0,"stamp":""}})");
    EXPECT_EQ(error_of(shelvix_probe_metadata_stale(R"({"source":"local"})")),
              "not configured: no local library folder");
}

TEST_F(LibraryEntries, ConcurrentCallsAnswerAsOneThreadAlone) {
    // Each thread gets its own description, so most calls load and open afresh.
    struct Call {
        std::string name;
        std::function<char*(const char*)> run;
    };
    const std::vector<Call> calls = {
        {"authors", [](const char* c) { return shelvix_browse(c, "authors", false, false); }},
        {"series", [](const char* c) { return shelvix_browse(c, "series", false, true); }},
        {"tags", [](const char* c) { return shelvix_browse(c, "tags", true, false); }},
        {"drill", [](const char* c) { return shelvix_browse(c, "series_books:1", false, true); }},
        {"details", [](const char* c) { return shelvix_book_detail(c, 9); }},
        {"list", [](const char* c) { return shelvix_list_books(c, "the", true, true, false); }},
        {"test", [](const char* c) { return shelvix_test_library(c); }},
        {"search", [](const char* c) { return shelvix_search(c, R"({"query":"tag:fantasy"})"); }},
    };
    // Collected before any thread starts and kept as raw text, so a change in the order of rows or
    // keys would show as well.
    std::vector<std::string> expected;
    for (const auto& call : calls) expected.push_back(testing::take_text(call.run(config_.c_str())));

    constexpr int kThreads = 12;
    // Has its full size before the threads start, so the outer vector does not move under them.
    // Each thread appends to its own element, and the results are read after the joins, so no lock
    // is needed.
    std::vector<std::vector<std::string>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // The user text makes the description differ from thread to thread, yet the answers
            // must equal those for config_, which were taken without it.
            const std::string config = local_config(library_, Json{{"user", "thread " + std::to_string(t)}});
            for (int round = 0; round < 3; ++round) {
                for (const auto& call : calls) answers[t].push_back(testing::take_text(call.run(config.c_str())));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // Three rounds of 8 calls give 24 answers per thread, stored in call order. The remainder
        // finds the call again: answer 10 belongs to call 10 % 8 = 2, "tags", in the second round.
        ASSERT_EQ(answers[t].size(), 3 * calls.size());
        for (std::size_t i = 0; i < answers[t].size(); ++i) {
            EXPECT_EQ(answers[t][i], expected[i % calls.size()]) << calls[i % calls.size()].name;
        }
    }
}

}  // namespace
}  // namespace shelvix::ffi
