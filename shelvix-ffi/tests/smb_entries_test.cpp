// The boundary's entries on a library that lives on a real SMB server: the
// load through the bytes cache and the core's copy, the probe, covers from
// the share, and the copy that stands in when the server stalls.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "db/cached_copy.h"
#include "db/copy_source.h"
#include "entry_call.h"
#include "library_open.h"
#include "smb_library_server.h"

namespace shelvix::ffi {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::ok_of;

class SmbEntries : public testing::SmbLibraryTest {
protected:
    std::string config(const std::string& folder = "Calibre", const Json& extra = Json::object(),
                       const std::string& password = kPassword) const {
        Json value{{"source", "smb"},  {"host", server_host()}, {"share", "books"},
                   {"remote_dir", folder}, {"user", "reader"},  {"pass", password}};
        value.update(extra);
        return to_json_text(value);
    }
    std::string server_host() const { return const_cast<SmbEntries*>(this)->server().host(); }

    std::int64_t book_count(const std::string& description) {
        const Json data = ok_of(shelvix_test_library(description.c_str()));
        return data.is_object() ? data.value("books", -1) : -1;
    }
    Json probe(const std::string& description) {
        return ok_of(shelvix_probe_metadata_stale(description.c_str()));
    }
    // Makes the server's metadata.db the fixture's less one book, with a later time.
    void drop_a_book() {
        put_metadata(testing::changed_fixture_bytes("DELETE FROM books WHERE id = 14;"));
        const fs::path file = server().share_dir() / "Calibre" / "metadata.db";
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    }
};

TEST_F(SmbEntries, TheLibraryLoadsAndTheProbeFindsTheServersChange) {
    put_fixture_library();
    EXPECT_EQ(book_count(config()), 14);
    const Json current = probe(config());
    EXPECT_EQ(current["stale"], 0) << current.dump();
    EXPECT_EQ(current["recorded"], current["stamp"]);

    drop_a_book();
    const Json changed = probe(config());
    EXPECT_EQ(changed["stale"], 1) << changed.dump();
    EXPECT_EQ(changed["recorded"], current["stamp"]);
    EXPECT_EQ(book_count(config()), 14) << "without fresh the cached bytes answer";

    EXPECT_EQ(book_count(config("Calibre", Json{{"fresh", "1"}})), 13);
    EXPECT_EQ(probe(config())["stale"], 0);
    const Json browse = ok_of(shelvix_browse(config().c_str(), "authors", false, false));
    ASSERT_TRUE(browse.is_array());
    EXPECT_FALSE(browse.empty());
}

TEST_F(SmbEntries, FailuresReachTheCallerAsTheTextsTheUserSees) {
    put_fixture_library();
    const std::string database = "smb://" + server_host() + "/books/Calibre/metadata.db";
    EXPECT_EQ(error_of(shelvix_test_library(config("Calibre", Json::object(), "wrong").c_str()))
                  .rfind("SMB login failed for " + database + ".\nCheck Settings \u2192 SMB user and password.\n", 0),
              0u);
    EXPECT_EQ(error_of(shelvix_test_library(config("Nowhere").c_str()))
                  .rfind("Calibre database not found at smb://" + server_host() + "/books/Nowhere/metadata.db.\n", 0),
              0u);
    const std::string closed = to_json_text(Json{{"source", "smb"}, {"host", "127.0.0.1:1"}, {"share", "books"}});
    EXPECT_EQ(error_of(shelvix_test_library(closed.c_str()))
                  .rfind("Could not reach the Calibre database at smb://127.0.0.1:1/books/metadata.db.\n", 0),
              0u);
    // The probe's failures name no location.
    EXPECT_EQ(error_of(shelvix_probe_metadata_stale(config("Nowhere").c_str()))
                  .rfind("Calibre database not found at .\n", 0),
              0u);
}

// A metadata.db too large to open is refused before it is read, with the
// local library's message; nothing of it is kept in the data folder or in the
// bytes cache, so the file that replaces it is loaded at once.
TEST_F(SmbEntries, AnOversizedDatabaseIsRefusedAndNothingOfItIsKept) {
    // A folder of its own: the process's bytes cache never knew it.
    const std::string folder = "Oversized";
    put_fixture_library(folder);
    fs::resize_file(server().share_dir() / folder / "metadata.db", std::uint64_t{2} << 30);  // sparse
    EXPECT_EQ(error_of(shelvix_test_library(config(folder).c_str())),
              "Calibre database unreadable: unusable size 2147483648");
    EXPECT_FALSE(fs::exists(data_dir() / "smb-metadata.db"));
    EXPECT_FALSE(fs::exists(data_dir() / "smb-metadata.stamp"));

    put_metadata(testing::changed_fixture_bytes(), folder);
    EXPECT_EQ(book_count(config(folder)), 14);
}

std::optional<Bytes> take_bytes(ShelvixBytes buffer) {
    if (!buffer.ptr) return std::nullopt;
    Bytes copy(buffer.ptr, buffer.ptr + buffer.len);
    shelvix_free_bytes(buffer);
    return copy;
}

TEST_F(SmbEntries, CoversComeFromTheShareOfTheConfiguredLibraryOnly) {
    put_fixture_library();
    const std::string book = "smb://" + server_host() + "/books/Calibre/Frank Herbert/Dune (6)";
    const auto cover = take_bytes(shelvix_fetch_cover(config().c_str(), book.c_str(), 187, 240));
    ASSERT_TRUE(cover);
    ASSERT_GT(cover->size(), 3u);
    EXPECT_EQ((*cover)[0], 0xFF);
    EXPECT_EQ((*cover)[1], 0xD8) << "a JPEG";
    const std::string epub = book + "/Dune - Frank Herbert.epub";
    EXPECT_TRUE(take_bytes(shelvix_fetch_cover(config().c_str(), epub.c_str(), 187, 240)))
        << "the cover beside the book file";

    const std::string missing = "smb://" + server_host() + "/books/Calibre/Frank Herbert/No Such Book (99)";
    const std::string other_share = "smb://" + server_host() + "/media/Calibre/Frank Herbert/Dune (6)";
    const std::string other_server = "smb://127.0.0.2:1/books/Calibre/Frank Herbert/Dune (6)";
    for (const std::string& key : {missing, other_share, other_server}) {
        EXPECT_FALSE(take_bytes(shelvix_fetch_cover(config().c_str(), key.c_str(), 187, 240))) << key;
    }
}

// Stops every process of the server until dropped.
class Stalled {
public:
    explicit Stalled(testing::SmbTestServer& server) : processes_(server.processes()) {
        for (pid_t pid : processes_) ::kill(pid, SIGSTOP);
    }
    ~Stalled() {
        for (pid_t pid : processes_) ::kill(pid, SIGCONT);
    }

private:
    std::vector<pid_t> processes_;
};

TEST_F(SmbEntries, AfterATimeOutOnlyThisLibrarysCopyStandsIn) {
    // A folder of its own: the process's bytes cache never knew it.
    const std::string folder = "Stalled";
    put_fixture_library(folder);
    set_attempt_limit_for_tests(std::chrono::milliseconds(1000));
    // Another folder's copy is on disk: it must not stand in.
    db::keep_library_copy(library("Other"), testing::changed_fixture_bytes("DELETE FROM books WHERE id > 2;"));
    {
        Stalled stalled(server());
        const std::string message = error_of(shelvix_test_library(config(folder).c_str()));
        EXPECT_EQ(message,
                  "Could not reach the Calibre library (timed out reading metadata.db - check host/share/path)");
    }

    // This library's copy, stored while its load waits on the stalled server.
    {
        Stalled stalled(server());
        std::thread store([this, folder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            db::keep_library_copy(library(folder), testing::changed_fixture_bytes("DELETE FROM books WHERE id > 3;"));
        });
        const Json data = ok_of(shelvix_test_library(config(folder, Json{{"diag", "1"}}).c_str()));
        store.join();
        EXPECT_EQ(data.value("books", -1), 3);
        const Json stats = ok_of(shelvix_last_load_stats());
        EXPECT_EQ(stats["copy_stale"], true) << stats.dump();
    }
    set_attempt_limit_for_tests(kDefaultAttemptLimit);
}

}  // namespace
}  // namespace shelvix::ffi
