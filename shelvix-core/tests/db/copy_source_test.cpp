/*
 * Checks that the single kept copy is handed out only to the library whose bytes it holds.
 * keep_library_copy stores the bytes together with a record of their origin, and read_library_copy
 * compares that record with the library asking. The tests go through matching and differing
 * libraries, damaged records, and writers racing with readers. A refusal is an empty result, which
 * callers cannot tell from having no copy.
 */
#include "db/copy_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "data_home.h"

namespace shelvix::db {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The login is the same throughout, so libraries made here differ only in where they are.
SmbLibrary library(std::string host, std::string share, std::string folder) {
    return SmbLibrary::make(std::move(host), std::move(share), std::move(folder), "reader", "secret", "");
}

class CopySourceTest : public testing::DataHomeTest {};

TEST_F(CopySourceTest, TheCopyIsServedOnlyToTheLibraryItWasReadFrom) {
    const SmbLibrary kept = library("127.0.0.1:4455", "books", "Calibre");
    keep_library_copy(kept, bytes_of("kept library"));
    struct Case {
        const char* name;
        SmbLibrary asking;
        bool served;
    };
    // Server with port, share and folder decide the match. The login does not count, nor do
    // slashes around the folder, but letter case does: "calibre" is not "Calibre".
    const Case cases[] = {
        {"the same library", kept, true},
        {"the same folder written with slashes", library("127.0.0.1:4455", "books", "/Calibre/"), true},
        {"another login to the same folder",
         SmbLibrary::make("127.0.0.1:4455", "books", "Calibre", "other", "pw", "WORK"), true},
        {"another server", library("127.0.0.2:4455", "books", "Calibre"), false},
        {"another port", library("127.0.0.1:4456", "books", "Calibre"), false},
        {"another share", library("127.0.0.1:4455", "media", "Calibre"), false},
        {"another folder", library("127.0.0.1:4455", "books", "Calibre/Old"), false},
        {"the share's root", library("127.0.0.1:4455", "books", ""), false},
        {"the folder in other case", library("127.0.0.1:4455", "books", "calibre"), false},
    };
    for (const auto& c : cases) {
        const auto copy = read_library_copy(c.asking);
        EXPECT_EQ(copy.has_value(), c.served) << c.name;
        if (copy) {
            EXPECT_EQ(text_of(copy->bytes), "kept library") << c.name;
        }
    }

    // There is room for one copy only, so keeping another library's bytes takes the first one's
    // away.
    const SmbLibrary other = library("127.0.0.1:4455", "books", "Other");
    keep_library_copy(other, bytes_of("other library"));
    EXPECT_FALSE(read_library_copy(kept)) << "the copy now belongs to the other library";
    ASSERT_TRUE(read_library_copy(other));
    EXPECT_EQ(text_of(read_library_copy(other)->bytes), "other library");
}

TEST_F(CopySourceTest, ACopyWithoutItsRecordIsServedToNoLibrary) {
    const SmbLibrary kept = library("127.0.0.1:4455", "books", "Calibre");
    // An ofstream does not create folders and fails silently. Without this line no copy would
    // exist and the refusals below would prove nothing.
    fs::create_directories(data_dir());
    // A copy left by a version that kept no record, then a record that is garbled.
    std::ofstream(cache_db_path(), std::ios::binary) << "copy of unknown origin";
    EXPECT_FALSE(read_library_copy(kept));
    // The copy stays in place while the record goes from empty, through text that is not JSON, to
    // JSON of the wrong shape, so the record alone causes the refusal.
    for (const char* record : {"", "not json", "{\"library\":1}", "[]"}) {
        std::ofstream(copy_source_path(), std::ios::binary) << record;
        EXPECT_FALSE(read_library_copy(kept)) << record;
    }
    // The copy of unknown origin is still on disk. If this call wrote a record but no bytes, that
    // copy would wrongly pass as this library's.
    keep_library_copy(kept, Bytes{});
    EXPECT_FALSE(read_library_copy(kept)) << "empty bytes keep nothing";
}

// Loads of two libraries replace the copy while others read it, as when the
// user switches servers with loads still running: no reader may ever get the
// other library's bytes.
TEST_F(CopySourceTest, ReadersNeverGetAnotherLibrarysBytesWhileWritersRace) {
    const SmbLibrary first = library("127.0.0.1:4455", "books", "First");
    const SmbLibrary second = library("127.0.0.1:4455", "books", "Second");
    // Large enough that a read and a replacement overlap.
    const Bytes first_bytes(4 * 1024, 'F');
    const Bytes second_bytes(4 * 1024, 'S');
    // Gives the readers something to find before the first writer gets its turn.
    keep_library_copy(first, first_bytes);

    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop) keep_library_copy(second, second_bytes);
    });
    threads.emplace_back([&] {
        while (!stop) keep_library_copy(first, first_bytes);
    });
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&] {
            while (!stop) {
                // An empty result is fine here, since the copy may belong to the second library at
                // that moment. Only served bytes are judged, and a mix of F and S counts as wrong
                // too.
                if (auto copy = read_library_copy(first)) {
                    ++served;
                    if (copy->bytes != first_bytes) ++wrong;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << served.load() << " copies served";
    // Without a single served copy, zero wrong ones would mean nothing.
    EXPECT_GT(served.load(), 0);
}

}  // namespace
}  // namespace shelvix::db
