/*
 * Calls the library entries through their C interface on a temporary copy of the fixture library
 * and checks what a caller gets back: book counts, error texts and the figures of the last load.
 * Tests swap, spoil or remove metadata.db around the calls, so the answer shows whether the file
 * was read or kept bytes were used. The figures come from a separate entry, so they must be
 * fetched after the call they describe and before the next one. The tests with a hanging read also
 * shorten the attempt limit, which outlives the fixture object and is therefore set back in
 * teardown.
 */
#include "library_open.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "entry_call.h"
#include "stalled_library.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::local_config;
using testing::ok_of;

// Falls back to -1, which no real count can equal, when the answer is no object or lacks "books".
std::int64_t book_count(const std::string& config) {
    const Json data = ok_of(shelvix_test_library(config.c_str()));
    return data.is_object() ? data.value("books", -1) : -1;
}

Json last_stats() { return ok_of(shelvix_last_load_stats()); }

class LibraryOpen : public ::testing::Test {
protected:
    // The final 1 replaces a value already set, so data placed by the XDG convention lands in this
    // test's folder.
    void SetUp() override { setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1); }

    // Replaces the library's database with one holding one book less.
    void drop_a_book() {
        const Bytes smaller = testing::changed_fixture_bytes("DELETE FROM books WHERE id = 14;");
        // The stream is a temporary: it is flushed and closed when the statement ends, so the next
        // load sees the whole file.
        std::ofstream(library_ / "metadata.db", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(smaller.data()), static_cast<std::streamsize>(smaller.size()));
    }

    // Must stay declared before library_, whose initialiser already uses it; members are built in
    // declaration order.
    testing::TempDir dir_;
    fs::path library_ = testing::copy_fixture_library(dir_);
};

// Once the book is dropped the file holds 13, so a count of 14 can only come from kept bytes.
TEST_F(LibraryOpen, RepeatedCallsAreServedFromTheBytesCacheUntilAFreshLoad) {
    const std::string config = local_config(library_.string());
    EXPECT_EQ(book_count(config), 14);
    drop_a_book();
    EXPECT_EQ(book_count(config), 14);  // the bytes loaded a moment ago
    EXPECT_EQ(book_count(local_config(library_.string(), Json{{"diag", "1"}})), 14);  // "diag" shares the entry
    EXPECT_EQ(book_count(local_config(library_.string(), Json{{"fresh", "1"}})), 13);
    EXPECT_EQ(book_count(config), 13);  // the fresh load renewed the entry
}

TEST_F(LibraryOpen, BytesTheOpenRejectsStayCachedAndFailTheSameWay) {
    std::ofstream(library_ / "metadata.db", std::ios::trunc) << "not a database at all";
    const std::string config = local_config(library_.string());
    const std::string message = error_of(shelvix_test_library(config.c_str()));
    EXPECT_EQ(message, "Calibre database unreadable: backup: file is not a database");
    // With a good database back at the same path, a second load would succeed; the unchanged
    // message shows there was none.
    fs::copy_file(testing::fixture_library() / "metadata.db", library_ / "metadata.db",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(error_of(shelvix_test_library(config.c_str())), message);  // not loaded again
}

TEST_F(LibraryOpen, DiagnosticsOfALoadAHitAndALaterQuery) {
    const std::string diag = local_config(library_.string(), Json{{"diag", "1"}});
    EXPECT_EQ(book_count(diag), 14);
    const auto size = fs::file_size(library_ / "metadata.db");

    Json load = last_stats();
    // The exact count makes this test fail when a figure is added or removed.
    ASSERT_EQ(load.size(), 23u) << load.dump();
    EXPECT_EQ(load["attempts"], 1);
    EXPECT_EQ(load["cached"], false);
    EXPECT_EQ(load["bytes"], size);
    EXPECT_EQ(load["pooled"], "n/a");
    EXPECT_EQ(load["fetch1_pooled"], "n/a");
    // After a single attempt, the first attempt's read time and the load's are the same figure.
    EXPECT_EQ(load["fetch1_read_ms"], load["read_ms"]);
    EXPECT_EQ(load["connect_ms"], 0);
    EXPECT_EQ(load["chunks_total"], 0);
    EXPECT_EQ(load["copy_hit"], false);
    EXPECT_EQ(load["fetch2_ms"], 0);
    for (const auto& [key, value] : load.items()) {
        // The JSON parser stores non-negative integers as unsigned; the last clause admits signed
        // ones too, while null, fractions and nested values fail.
        EXPECT_TRUE(value.is_string() || value.is_boolean() || value.is_number_unsigned() ||
                    (value.is_number_integer() && value.get<std::int64_t>() >= 0))
            << key;
    }

    EXPECT_EQ(book_count(diag), 14);
    Json hit = last_stats();
    // A hit makes no attempt, yet still reports the size of the bytes it used.
    EXPECT_EQ(hit["attempts"], 0);
    EXPECT_EQ(hit["cached"], true);
    EXPECT_EQ(hit["bytes"], size);
    EXPECT_EQ(hit["pooled"], "n/a");

    // A later query without "diag" only replaces the query time.
    ASSERT_TRUE(ok_of(shelvix_browse(local_config(library_.string()).c_str(), "authors", false, false)).is_array());
    Json after = last_stats();
    // The query time differs from call to call, so it is taken out of both sides before comparing.
    after.erase("query_ms");
    hit.erase("query_ms");
    EXPECT_EQ(after, hit);
}

TEST_F(LibraryOpen, AFailureOtherThanATimeOutIsNotTriedAgain) {
    fs::remove(library_ / "metadata.db");
    const std::string message =
        error_of(shelvix_test_library(local_config(library_.string(), Json{{"diag", "1"}}).c_str()));
    EXPECT_EQ(message, "Calibre database not found at file://" + (library_ / "metadata.db").string() +
                           ".\nCheck Settings \u2192 SMB server and Calibre path.\nNo such file or directory");
    const Json stats = last_stats();
    EXPECT_EQ(stats["attempts"], 1);
    EXPECT_EQ(stats["bytes"], 0);
    EXPECT_EQ(stats["open_ms"], 0);
}

// Each attempt's read of metadata.db hangs, as on a dead network mount.
class HangingLibrary : public LibraryOpen {
protected:
    void SetUp() override {
        LibraryOpen::SetUp();
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(stalled_.ready());
        set_attempt_limit_for_tests(std::chrono::milliseconds(300));
    }
    void TearDown() override {
        set_attempt_limit_for_tests(kDefaultAttemptLimit);
        // The abandoned reads end with an error nobody waits for.
        stalled_.release();
    }

    testing::StalledLibrary stalled_;
};

TEST_F(HangingLibrary, ALoadThatHangsIsTriedTwiceThenExplained) {
    const std::string library = stalled_.dir().string();
    const std::string config = local_config(library, Json{{"diag", "1"}});
    const auto start = std::chrono::steady_clock::now();
    const std::string message = error_of(shelvix_test_library(config.c_str()));
    // Two attempts of 300 ms need about 0.6 s; the wide margin allows for slow machines but still
    // catches a wait without limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Both attempts were held in their read, each on a file of its own.
    stalled_.wait_for([](const auto& counts) { return counts.reads == 2 && counts.open == 2; },
                      "a held read from each attempt");

    const Json stats = last_stats();
    EXPECT_EQ(stats["attempts"], 2);
    EXPECT_GE(stats["fetch1_ms"].get<std::uint64_t>(), 300u);
    EXPECT_GE(stats["fetch2_ms"].get<std::uint64_t>(), 300u);
    EXPECT_EQ(stats["open_ms"], 0);
    EXPECT_EQ(stats["query_ms"], 0);
    // The two times vary, so they are taken from the statistics: message and statistics must agree
    // on them.
    EXPECT_EQ(message, "Could not reach the Calibre library (timed out reading metadata.db - check host/share/path)"
                       " [diag attempts=2 fetch1_ms=" + std::to_string(stats["fetch1_ms"].get<std::uint64_t>()) +
                           " fetch2_ms=" + std::to_string(stats["fetch2_ms"].get<std::uint64_t>()) +
                           " pooled=n/a connect_ms=0 read_ms=0]");

    EXPECT_EQ(error_of(shelvix_test_library(local_config(library).c_str())),
              "Could not reach the Calibre library (timed out reading metadata.db - check host/share/path)");
}

// Each figure differs from the others, so a swapped pair would show in the text; pooled = true is
// printed as "hit".
TEST(DiagMessage, NamesTheSecondAttemptsFigures) {
    smb::FetchStats second;
    second.pooled = true;
    second.connect_ms = 12;
    second.read_ms = 30001;
    EXPECT_EQ(diag_message(true, 30000, 30002, second),
              "Could not reach the Calibre library (timed out reading metadata.db - check host/share/path)"
              " [diag attempts=2 fetch1_ms=30000 fetch2_ms=30002 pooled=hit connect_ms=12 read_ms=30001]");
}

}  // namespace
}  // namespace shelvix::ffi
