/*
 * Checks how metadata.db is fetched from a local folder or an SMB share. The fetch functions
 * return tasks that the Executor runs to the end, and fetch_metadata yields an outcome, either
 * bytes or a DbError, along with figures about the transfer. The figures come back even when the
 * fetch fails. A sink passed in by the caller receives the same figures for an SMB fetch and stays
 * untouched for a local one. The last test holds a read open to show that a time limit does not
 * wait for it.
 */
#include "db/fetch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "executor.h"
#include "smb_library_server.h"
#include "stalled_library.h"
#include "test_library.h"

namespace shelvix::db {
namespace {

using namespace std::chrono_literals;
using testing::Executor;
using testing::TempDir;

// Leaves the other figures at their defaults, so comparing with this also proves that a local read
// sets none of them.
smb::FetchStats local_figures(std::uint64_t read_ms, std::uint64_t bytes) {
    smb::FetchStats figures;
    figures.read_ms = read_ms;
    figures.bytes = bytes;
    return figures;
}

TEST(FetchMetadata, LocalReadGivesBytesAndOnlyReadFigures) {
    TempDir dir;
    std::ofstream(dir.path() / "metadata.db", std::ios::binary) << "local bytes";
    auto sink = std::make_shared<smb::FetchSink>();
    Executor executor;

    MetadataFetch fetched = executor.run(fetch_metadata(testing::local_library(dir.path().string()), sink));
    ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().fmt();
    EXPECT_EQ(std::string(fetched.outcome->begin(), fetched.outcome->end()), "local bytes");
    EXPECT_LT(fetched.figures.read_ms, 10000u);
    // The elapsed time cannot be predicted, so it is taken from the result itself and bounded by
    // the line above. The 11 is the length of "local bytes".
    EXPECT_EQ(fetched.figures, local_figures(fetched.figures.read_ms, 11));
    EXPECT_EQ(sink->snapshot(), smb::FetchStats{}) << "a local read leaves the sink alone";
}

TEST(FetchMetadata, MissingLocalFileIsNotFoundWithNoBytes) {
    TempDir dir;
    auto sink = std::make_shared<smb::FetchSink>();
    Executor executor;

    MetadataFetch fetched = executor.run(fetch_metadata(testing::local_library(dir.path().string()), sink));
    ASSERT_FALSE(fetched.outcome);
    EXPECT_EQ(fetched.outcome.error().kind, DbError::Kind::NotFound);
    EXPECT_EQ(fetched.outcome.error().location, "file://" + (dir.path() / "metadata.db").string());
    // A failed read still reports its time, with zero bytes.
    EXPECT_EQ(fetched.figures, local_figures(fetched.figures.read_ms, 0));
    EXPECT_EQ(sink->snapshot(), smb::FetchStats{});
}

TEST(FetchMetadata, BytesOnlyFetchReadsTheLibrary) {
    TempDir dir;
    Executor executor;
    const LibrarySpec library = testing::local_library(dir.path().string());

    auto missing = executor.run(fetch_metadata_bytes(library));
    ASSERT_FALSE(missing);
    // Finding the text at position 0 means the message starts with it. The rest depends on the
    // temporary folder and the system's wording.
    EXPECT_EQ(missing.error().fmt().rfind("Calibre database not found at file://", 0), 0u);

    std::ofstream(dir.path() / "metadata.db", std::ios::binary) << "db";
    auto found = executor.run(fetch_metadata_bytes(library));
    ASSERT_TRUE(found) << found.error().fmt();
    EXPECT_EQ(*found, (Bytes{'d', 'b'}));
}

// libsmbclient gets the client setup of a private server.
class SmbFetch : public testing::SmbLibraryTest {};

TEST_F(SmbFetch, AFailureComesBackAsItsLibraryError) {
    auto sink = std::make_shared<smb::FetchSink>();
    Executor executor;
    // Nobody listens at port 1.
    const SmbLibrary library = SmbLibrary::make("127.0.0.1:1", "books", "", "u", "p", "");
    MetadataFetch fetched = executor.run(fetch_metadata(library, sink));
    ASSERT_FALSE(fetched.outcome);
    EXPECT_EQ(fetched.outcome.error().kind, DbError::Kind::Unreachable);
    // With an empty folder the path goes straight from share to file, without a doubled slash.
    EXPECT_EQ(fetched.outcome.error().location, "smb://127.0.0.1:1/books/metadata.db");
    EXPECT_EQ(fetched.figures.bytes, 0u);
    EXPECT_FALSE(fetched.figures.pooled.has_value()) << "no connection was obtained";
    // The caller's sink and the returned figures have to agree after a failure too.
    EXPECT_EQ(sink->snapshot(), fetched.figures);
}

TEST(FetchMetadata, SmbFailuresNameTheDatabaseOnTheServer) {
    using smb::SmbFailureKind;
    // The slashes around the folder must not show up in the locations expected below.
    const SmbLibrary in_folder = SmbLibrary::make("nas", "books", "/Calibre/", "u", "p", "");
    const SmbLibrary at_root = SmbLibrary::make("nas", "books", "", "u", "p", "");
    struct Case {
        // A reference, so the libraries have to outlive the table; both are declared before it.
        const SmbLibrary& library;
        SmbFailureKind failure;
        std::string display;
    };
    // Only the kinds whose message names a place get the location. Other shows the bare cause, and
    // Io and TooLarge become "unreadable", where only Io adds the "io: " prefix.
    const Case cases[] = {
        {at_root, SmbFailureKind::NotFound,
         "Calibre database not found at smb://nas/books/metadata.db.\n"
         "Check Settings \u2192 SMB server and Calibre path.\ncause"},
        {in_folder, SmbFailureKind::Auth,
         "SMB login failed for smb://nas/books/Calibre/metadata.db.\n"
         "Check Settings \u2192 SMB user and password.\ncause"},
        {in_folder, SmbFailureKind::Unreachable,
         "Could not reach the Calibre database at smb://nas/books/Calibre/metadata.db.\ncause"},
        {in_folder, SmbFailureKind::Sharing,
         "Could not reach the Calibre database at smb://nas/books/Calibre/metadata.db.\n"
         "sharing violation: cause"},
        {in_folder, SmbFailureKind::Other, "cause"},
        {in_folder, SmbFailureKind::Io, "Calibre database unreadable: io: cause"},
        {in_folder, SmbFailureKind::TooLarge, "Calibre database unreadable: cause"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(located_fetch_error(c.library, {c.failure, "cause"}).fmt(), c.display);
    }
}

// A read of metadata.db that hangs, as on a dead network mount: the caller's
// time limit must still end the fetch, and the abandoned read ends once the
// file system answers.
TEST(FetchMetadata, HangingLocalReadGivesWayToTheTimeLimit) {
    testing::StalledLibrary library;
    // If the stalling folder could not be set up, the fetch would not hang and the test would say
    // nothing.
    ASSERT_TRUE(library.ready());
    Executor executor;

    const auto start = std::chrono::steady_clock::now();
    auto fetched = executor.run(with_timeout(
        fetch_metadata(testing::local_library(library.dir().string()), std::make_shared<smb::FetchSink>()),
        200ms));
    // An empty result means the limit ran out. The limit is 200 ms and the bound 5 s, which leaves
    // room for a slow machine but not for waiting on the stalled read.
    EXPECT_FALSE(fetched.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The fetch was held in its read of the file, not before it.
    library.wait_for([](const auto& counts) { return counts.reads == 1 && counts.open == 1; },
                     "the abandoned read");
    // Released, the read fails and the reader closes the file: its thread is done with it.
    library.release();
    // Waiting here also keeps the library object alive until the abandoned thread has closed its
    // file.
    library.wait_for([](const auto& counts) { return counts.reads == 0 && counts.open == 0; },
                     "the file closed");
}

}  // namespace
}  // namespace shelvix::db
