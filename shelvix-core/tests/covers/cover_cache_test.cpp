/*
 * Checks the on-disk cache of cover images, where a key's SHA-256 digest names the file in the
 * covers folder. Most tests put something under a key with store_cached or by hand, then look at
 * it through load_cached and directly on disk. The rule behind many of them is that whatever first
 * takes a name keeps it, even an empty file or a folder. Others cover which bytes are accepted,
 * storing from several threads at once, and hashing while the process exits.
 */
#include "covers/cover_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "data_home.h"
#include "test_images.h"

namespace shelvix::covers {
namespace {

namespace fs = std::filesystem;

class CoverCache : public testing::DataHomeTest {
protected:
    static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
    // Another side length gives other bytes, so a test can tell which of two stored images it got
    // back.
    static Bytes png(int side) { return testing::to_png(testing::solid_image(side, side, {10, 20, 30})); }
    // directory_iterator throws if the folder does not exist, so this is for use after something
    // was stored.
    std::vector<std::string> names_in_covers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data_dir() / "covers"))
            names.push_back(entry.path().filename());
        return names;
    }
};

TEST(CoverCacheNames, Sha256IsLowerCaseHexOfTheUtf8Bytes) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("/lib/Victor Hugo/Les Misérables (5)"),
              "3a0757b3a78cc1fec7b2558ca339aebd31274567e2405ec9cb31032745e0c206");
}

// Found by the sanitizer build: OpenSSL's clean-up at exit pulled its state
// from under the detached threads of cover lookups. Threads that hash without
// pause while the process exits must neither fail, crash nor leak.
TEST(CoverCacheNames, HashingThreadsSurviveTheProcessExit) {
    // A plain fork copies only the calling thread and may inherit locks held by others; starting
    // the binary afresh avoids that.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the test binary
    // Whether a thread is hashing at the critical moment is a matter of timing, so one clean exit
    // would say little.
    for (int run = 0; run < 5; ++run) {
        EXPECT_EXIT(
            {
                ::alarm(60);  // a hang at exit fails the run instead of stalling it
                std::atomic<int> hashed{0};
                for (int i = 0; i < 4; ++i) {
                    // The threads never end and are detached, so they are still hashing while
                    // std::exit runs its handlers. The counter they hold by reference stays alive,
                    // because std::exit does not unwind the stack.
                    std::thread([&hashed] {
                        for (;;) {
                            // A wrong digest length aborts the child, which then ends by a signal
                            // instead of with code 0.
                            if (sha256_hex("abc").size() != 64) std::abort();
                            ++hashed;
                        }
                    }).detach();
                }
                while (hashed < 100) std::this_thread::yield();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "run " << run;
    }
}

TEST_F(CoverCache, FilesLieInTheDataFolderNamedByTheKeysDigest) {
    EXPECT_EQ(covers_dir(), data_dir() / "covers");
    // The test body makes no folder itself, so this is asked only after covers_dir() has run.
    EXPECT_TRUE(fs::is_directory(data_dir() / "covers"));
    EXPECT_EQ(cached_cover_path("abc"),
              data_dir() / "covers" / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.jpg");
}

TEST_F(CoverCache, StoresOnceAndNeverReplaces) {
    EXPECT_FALSE(load_cached("/lib/book"));
    store_cached("/lib/book", png(1));
    store_cached("/lib/book", png(2));
    EXPECT_EQ(load_cached("/lib/book"), png(1));
    EXPECT_FALSE(load_cached("/lib/other"));

    struct stat info {};
    ASSERT_EQ(::stat(cached_cover_path("/lib/book").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Exactly one name in the folder also shows that the second, ignored store left no temporary
    // file.
    EXPECT_EQ(names_in_covers(), std::vector<std::string>{cached_cover_path("/lib/book").filename()});
}

// Loading treats the file as missing, but storing still finds the name taken, so the size stays 0
// after a valid image is offered.
TEST_F(CoverCache, AnEmptyFileCountsAsAbsentButStays) {
    std::ofstream(cached_cover_path("/lib/book")).close();
    EXPECT_FALSE(load_cached("/lib/book"));
    store_cached("/lib/book", png(1));
    EXPECT_EQ(fs::file_size(cached_cover_path("/lib/book")), 0u);
    EXPECT_FALSE(load_cached("/lib/book"));
}

TEST_F(CoverCache, EmptyBytesAreNotStored) {
    store_cached("/lib/book", {});
    EXPECT_FALSE(fs::exists(cached_cover_path("/lib/book")));
}

TEST_F(CoverCache, ANameThatIsNoFileReadsAsAbsent) {
    fs::create_directory(cached_cover_path("/lib/book"));
    EXPECT_FALSE(load_cached("/lib/book"));
    store_cached("/lib/book", png(1));  // taken: ignored
    EXPECT_TRUE(fs::is_directory(cached_cover_path("/lib/book")));
}

TEST_F(CoverCache, AnUnusableFolderIsIgnored) {
    // The data folder must exist first, since an ofstream does not create parent folders. The
    // plain file then occupies the name covers, and neither storing nor loading may throw.
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / "covers") << "a file where the folder should be";
    store_cached("/lib/book", png(1));
    EXPECT_FALSE(load_cached("/lib/book"));
}

TEST_F(CoverCache, OnlyImagesAreStored) {
    const Bytes jpeg = testing::to_jpeg(testing::gradient_image(8, 8));
    const Bytes whole_png = png(4);
    // Twenty bytes are the 8-byte signature, the 8-byte chunk head and the width, so the cut falls
    // just before the height.
    const Bytes truncated_png(whole_png.begin(), whole_png.begin() + 20);
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"plain text", bytes("root:x:0:0:root:/root:/bin/bash\n")},
        {"a bitmap's magic without a header", bytes("BM then nothing an image would have")},
        {"a JPEG's first bytes alone", Bytes(jpeg.begin(), jpeg.begin() + 3)},
        {"a PNG cut inside its header", truncated_png},
    };
    for (const auto& c : refused) {
        store_cached(c.what, c.bytes);
        EXPECT_FALSE(fs::exists(cached_cover_path(c.what))) << c.what;
    }
    // The whole JPEG is accepted under the same conditions, so the refusals above are due to the
    // content.
    store_cached("jpeg", jpeg);
    EXPECT_EQ(load_cached("jpeg"), jpeg);
}

TEST_F(CoverCache, ConcurrentStoresOfOneKeyLeaveOneWholeFile) {
    const Bytes cover = testing::to_jpeg(testing::gradient_image(400, 400));
    std::vector<std::thread> writers;
    // The threads share the image by reference, which holds because they are joined before it goes
    // out of scope.
    for (int i = 0; i < 8; ++i) writers.emplace_back([&cover] { store_cached("/lib/book", cover); });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(load_cached("/lib/book"), cover);
    EXPECT_EQ(names_in_covers().size(), 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace shelvix::covers
