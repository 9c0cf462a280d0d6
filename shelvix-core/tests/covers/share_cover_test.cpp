// Covers from a real smbd, through a loopback proxy that counts the server's
// bytes: a sparse 2 GiB cover.jpg (costs the share's owner nothing, would cost
// us 2 GiB for every tile) and a cover of the usual size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define SHELVIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHELVIX_ASAN 1
#endif
#endif
#ifndef SHELVIX_ASAN
#define SHELVIX_ASAN 0
#endif
#if SHELVIX_ASAN
// From the sanitizer runtime's allocator interface, whose header GCC leaves out.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, std::size_t),
                                              void (*on_free)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}
#endif

#include "covers/cover_cache.h"
#include "covers/fetch_cover.h"
#include "covers/refused_covers.h"
#include "executor.h"
#include "smb_library_server.h"
#include "tcp_proxy.h"

namespace shelvix::covers {
namespace {

namespace fs = std::filesystem;

// The most memory the process held at once since reset(), over what it held
// then. ASan keeps freed blocks resident for a while (its quarantine: about
// the file's size again, from the SMB client's read buffers), so there its
// allocator's hooks count the live bytes instead of the resident ones.
class PeakMemory {
public:
    PeakMemory() { reset(); }
#if SHELVIX_ASAN
    void reset() {
        EXPECT_TRUE(hooked_);
        start_ = live_.load();
        peak_ = start_;
    }
    long kib() const { return (peak_.load() - start_) >> 10; }

private:
    static void on_malloc(const volatile void*, std::size_t size) {
        const long now = live_ += static_cast<long>(size);
        for (long seen = peak_.load(); now > seen && !peak_.compare_exchange_weak(seen, now);) {
        }
    }
    static void on_free(const volatile void* block) {
        live_ -= static_cast<long>(__sanitizer_get_allocated_size(block));
    }
    static inline std::atomic<long> live_{0};
    static inline std::atomic<long> peak_{0};
    // At load time, so that the blocks the test later frees were counted in.
    static inline const bool hooked_ = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    long start_ = 0;
#else
    void reset() {
        EXPECT_TRUE(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
        start_ = resident_peak_kib();
    }
    long kib() const { return resident_peak_kib() - start_; }

private:
    static long resident_peak_kib() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }
    long start_ = 0;
#endif
};

constexpr long kSmallPeakKib = 128 << 10;  // a 2 GiB cover read whole is sixteen times this
constexpr std::uint64_t kOneChunk = 1 << 20;  // the least the fetch reads of a file at a time

class ShareCover : public testing::SmbLibraryTest {
protected:
    void SetUp() override {
        SmbLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        refused_covers().clear();
        ASSERT_TRUE(server().put_file("Calibre/Frank Herbert/Dune (6)/cover.jpg", dune_cover));
        ASSERT_TRUE(server().put_file("Calibre/Huge/Book (1)/cover.jpg", ""));
        fs::resize_file(server().share_dir() / "Calibre/Huge/Book (1)/cover.jpg", std::uint64_t{2} << 30);
        proxy_ = std::make_unique<testing::TcpProxy>(server().port());
        ASSERT_TRUE(proxy_->ok()) << proxy_->failure();
    }

    testing::TcpProxy& proxy() { return *proxy_; }
    std::string key(const std::string& book) const { return "smb://" + proxy_->host() + "/books/Calibre/" + book; }
    std::optional<Bytes> fetch(const std::string& book) {
        const db::SmbLibrary through = db::SmbLibrary::make(proxy_->host(), testing::SmbTestServer::share(),
                                                            "Calibre", testing::SmbTestServer::user(), kPassword, "");
        return executor_.run(fetch_cover(through, key(book)));
    }

    const std::string dune_cover = read_file(testing::fixture_library() / "Frank Herbert/Dune (6)/cover.jpg");

private:
    std::unique_ptr<testing::TcpProxy> proxy_;
    testing::Executor executor_;
};

TEST_F(ShareCover, AHugeCoverIsRefusedUnreadAndItsTileNeverAsksTheServerAgain) {
    PeakMemory peak;
    EXPECT_FALSE(fetch("Huge/Book (1)"));
    EXPECT_LT(peak.kib(), kSmallPeakKib);
    const std::uint64_t refusal_bytes = proxy().settled_server_bytes();
    EXPECT_LT(refusal_bytes, kOneChunk) << "nothing of the file is read";
    EXPECT_FALSE(fs::exists(cached_cover_path(key("Huge/Book (1)"))));

    const std::size_t connections = proxy().accepted();
    for (int paint = 0; paint < 5; ++paint) EXPECT_FALSE(fetch("Huge/Book (1)"));
    EXPECT_EQ(proxy().settled_server_bytes(), refusal_bytes);
    EXPECT_EQ(proxy().accepted(), connections);
}

TEST_F(ShareCover, ACoverOfTheUsualSizeIsServedAndCachedBesideARefusedOne) {
    EXPECT_FALSE(fetch("Huge/Book (1)"));
    const auto cover = fetch("Frank Herbert/Dune (6)");
    ASSERT_TRUE(cover);
    EXPECT_EQ(std::string(cover->begin(), cover->end()), dune_cover);
    EXPECT_EQ(load_cached(key("Frank Herbert/Dune (6)")), cover);

    const std::uint64_t seen = proxy().settled_server_bytes();
    EXPECT_EQ(fetch("Frank Herbert/Dune (6)"), cover);
    EXPECT_EQ(proxy().settled_server_bytes(), seen) << "the second call is the cache's";
}

// The fetch's bytes go to the cache write and come back to the caller: a
// large cover is held once, not once more for the cache.
TEST_F(ShareCover, ALargeCoverIsHeldOnceOnItsWayThroughTheCache) {
    constexpr std::uint64_t kLarge = std::uint64_t{96} << 20;
    // The JPEG followed by zeros: its header reads, so the cache keeps it.
    ASSERT_TRUE(server().put_file("Calibre/Large/Book (2)/cover.jpg", dune_cover));
    fs::resize_file(server().share_dir() / "Calibre/Large/Book (2)/cover.jpg", kLarge);
    PeakMemory peak;
    const auto cover = fetch("Large/Book (2)");
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->size(), kLarge);
    EXPECT_LT(peak.kib(), static_cast<long>(kLarge * 3 / 2 / 1024));
    EXPECT_EQ(fs::file_size(cached_cover_path(key("Large/Book (2)"))), kLarge);
}

}  // namespace
}  // namespace shelvix::covers
