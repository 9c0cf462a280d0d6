// A 20 MB book copied to the test reader (scripts/with-reader-sshd) through
// the core's copy, with its connect, login and transfer times, next to scp
// of the same file to the same sshd in the same run.
//
//   scripts/with-reader-sshd reader_copy_bench [--rounds=N] FIXTURE_LIBRARY
//
// Prints figures only; the exit status is 0 unless something failed outright.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "executor.h"
#include "kobo/outcome.h"
#include "kobo/ssh/link_timings.h"
#include "kobo/sync/sync_book.h"
#include "scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace shelvix;
using Clock = std::chrono::steady_clock;

// Copies the fixture library to a private folder, swaps one book's file for random bytes, and
// sends that file to the reader in two series of rounds, first through sync_book and then through
// scp run by the shell. The reader's folder is cleared before every round, so each transfer starts
// without the previous copy. The wall time of each round goes into a list, and the printed figures
// are medians of those lists. The private folder holds the source file for both series, so it is
// removed after the last scp.
constexpr const char* kProgram = "reader_copy_bench";
constexpr std::int64_t kBookId = 1;
// Decimal megabytes, matching the division by 1e6 in the report: 20,000,000 bytes print as 20 MB.
constexpr std::size_t kBookBytes = 20'000'000;

[[noreturn]] void die(const std::string& message) { bench::die(kProgram, message); }

std::string env(const char* name) { return bench::reader_env(kProgram, name); }

// The steady clock never jumps when the system time is adjusted, so the difference cannot be
// negative.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Book 1's EPUB replaced by kBookBytes of random bytes, and its size
// recorded as Calibre would.
fs::path make_library(const fs::path& fixture, const fs::path& into) {
    // Work happens on the copy, so the fixture stays unchanged. The parent of the target must
    // already exist; main creates it along with the home folder.
    fs::copy(fixture, into, fs::copy_options::recursive);
    sqlite3* db = nullptr;
    if (sqlite3_open((into / "metadata.db").c_str(), &db) != SQLITE_OK) die("cannot open the library copy");
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT b.path, d.name FROM books b JOIN data d ON d.book = b.id WHERE b.id = ?1 AND d.format = 'EPUB'",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, kBookId);
    if (sqlite3_step(statement) != SQLITE_ROW) die("the fixture has no EPUB for book 1");
    // The column pointers belong to the statement, so the path is put together before finalize.
    // With path "A/T (1)" and name "T - A" it becomes A/T (1)/T - A.epub under the copied library.
    const fs::path epub = into / reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) /
                          (std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))) + ".epub");
    sqlite3_finalize(statement);
    const std::string update = "UPDATE data SET uncompressed_size = " + std::to_string(kBookBytes) +
                               " WHERE book = " + std::to_string(kBookId) + " AND format = 'EPUB'";
    sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);

    // A fixed seed gives the same bytes on every run, and random bytes leave compression nothing
    // to gain.
    std::mt19937_64 random(20261227);
    std::vector<char> bytes(kBookBytes);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    // The temporary stream is closed at the end of this statement, so the file is flushed before
    // its path is returned. The result is an EPUB in name only.
    std::ofstream(epub, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return epub;
}

// Deletes everything directly under the folder except .adds, whether or not a benchmark put it
// there, so it must point at scratch storage. A folder that does not exist throws.
void remove_copied_books(const fs::path& onboard) {
    for (const auto& entry : fs::directory_iterator(onboard)) {
        if (entry.path().filename() != ".adds") fs::remove_all(entry.path());
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::optional<fs::path> fixture;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An argument that read_rounds does not take is the library path; if there are several,
        // the last one wins.
        if (!bench::read_rounds(arg, rounds)) fixture = arg;
    }
    if (!fixture) die("usage: reader_copy_bench [--rounds=N] FIXTURE_LIBRARY");

    // Private folders, set before any thread starts.
    const fs::path work = fs::temp_directory_path() / ("reader-copy-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "home" / ".ssh");
    testing::ScopedEnv home("HOME", (work / "home").string());
    testing::ScopedEnv data("XDG_DATA_HOME", (work / "data").string());
    const fs::path epub = make_library(*fixture, work / "library");
    const fs::path onboard = env("SHELVIX_TEST_ONBOARD");
    const kobo::ssh::Password password{env("SHELVIX_TEST_SSH_PASSWORD")};

    std::vector<double> copy_seconds, connect_ms, login_ms, transfer_ms, scp_seconds;
    {
        // The inner scope destroys the executor before the scp rounds begin.
        testing::Executor executor(2);
        for (int round = 0; round < rounds; ++round) {
            // Done before the clock starts, so the deletion is not part of the figure.
            remove_copied_books(onboard);
            const auto start = Clock::now();
            const kobo::KoboOutcome outcome = executor.run(
                kobo::sync::sync_book(db::LocalLibrary{(work / "library").string()}, "127.0.0.1", password, kBookId));
            copy_seconds.push_back(seconds_since(start));
            // Failed is the one outcome that stops the benchmark; any other counts as a finished
            // copy.
            if (const auto* failed = std::get_if<kobo::Failed>(&outcome)) die("the copy failed: " + failed->message);
            // Read straight after the run, before the next round makes new connections.
            const auto spent = kobo::ssh::link_timings();
            connect_ms.push_back(static_cast<double>(spent.connect_ms));
            login_ms.push_back(static_cast<double>(spent.auth_ms));
            transfer_ms.push_back(static_cast<double>(spent.transfer_ms));
        }
    }
    // -O: the classic protocol, which runs scp on the reader; the stand-in sshd
    // has no SFTP subsystem.
    const std::string scp = "scp -O -q -i '" + env("SHELVIX_TEST_SSH_KEY_ED25519") +
                            "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes '" +
                            epub.string() + "' root@127.0.0.1:/mnt/onboard/scp-bench.epub </dev/null";
    for (int round = 0; round < rounds; ++round) {
        remove_copied_books(onboard);
        // The time covers starting the shell and scp, connecting and logging in, as the core
        // figure covers its own connect and login. The logins differ in kind: scp uses a key, the
        // core a password.
        const auto start = Clock::now();
        if (std::system(scp.c_str()) != 0) die("scp failed: " + scp);
        scp_seconds.push_back(seconds_since(start));
    }
    remove_copied_books(onboard);
    fs::remove_all(work);

    const double megabytes = static_cast<double>(kBookBytes) / 1e6;
    // Each median is taken on its own, so the connect, login and transfer figures may come from
    // different rounds and need not add up to the copy time.
    const double copy = bench::median(copy_seconds);
    const double by_scp = bench::median(scp_seconds);
    std::printf("reader copy of a %.0f MB book, median of %d:\n", megabytes, rounds);
    std::printf("  core copy  %6.2f s  %6.1f MB/s  (connect %.0f ms, login %.0f ms, transfer %.0f ms, summed over its runs)\n",
                copy, megabytes / copy, bench::median(connect_ms), bench::median(login_ms),
                bench::median(transfer_ms));
    std::printf("  scp        %6.2f s  %6.1f MB/s\n", by_scp, megabytes / by_scp);
    // Above 1 the core is slower: 3.0 s against 2.0 s prints 1.50.
    std::printf("  core copy takes %.2f x the time of scp\n", copy / by_scp);
    return 0;
}
