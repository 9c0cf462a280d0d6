/*
 * Drives the C cover entry from end to end, first on a private copy of a local library and then on
 * an SMB share behind a proxy that counts the server's bytes. Results pass through take_bytes,
 * which copies and releases the buffer, so the tests compare plain byte vectors, and size_of opens
 * an image to check how it was scaled. The huge-cover tests reset the kernel's peak memory figure
 * first and then look at its growth. The share tests also clear the list of refused covers,
 * because a remembered refusal answers without asking the server.
 */
#include <gtest/gtest.h>
#include <vips/vips8>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "covers/cover_cache.h"
#include "covers/image_decoder.h"
#include "covers/refused_covers.h"
#include "data_home.h"
#include "entry_call.h"
#include "smb_library_server.h"
#include "tcp_proxy.h"
#include "test_library.h"

namespace shelvix::ffi {
namespace {

namespace fs = std::filesystem;
using testing::local_config;

// A file that cannot be opened gives empty bytes and no error.
Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the buffer and releases it, as the GUI does; nothing for {NULL, 0}.
std::optional<Bytes> take_bytes(ShelvixBytes buffer) {
    // Pointer and length must agree: either both say empty or neither does.
    EXPECT_EQ(buffer.ptr == nullptr, buffer.len == 0);
    if (!buffer.ptr) return std::nullopt;
    Bytes copy(buffer.ptr, buffer.ptr + buffer.len);
    shelvix_free_bytes(buffer);
    return copy;
}

// The codec is checked to be ready before libvips is used. Width and height come straight from the
// opened image, so this tells the size a tile really has.
std::pair<int, int> size_of(const Bytes& image) {
    EXPECT_TRUE(covers::image_codec_ready());
    const vips::VImage decoded = vips::VImage::new_from_buffer(image.data(), image.size(), "");
    return {decoded.width(), decoded.height()};
}

// A black image of 100 × 120, smaller than the 187 × 240 tile in both directions, so nothing calls
// for scaling it.
Bytes small_jpeg() {
    EXPECT_TRUE(covers::image_codec_ready());
    VipsBlob* blob = vips::VImage::black(100, 120, vips::VImage::option()->set("bands", 3)).jpegsave_buffer();
    std::size_t size = 0;
    // The data pointer points into the blob, so the bytes are copied out before the blob is
    // released below.
    const auto* data = static_cast<const std::uint8_t*>(
        vips_area_get_data(VIPS_AREA(blob), &size, nullptr, nullptr, nullptr));
    Bytes bytes(data, data + size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// The process's peak resident memory in KiB, from its last reset.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // "VmHWM:" is six characters long; stol skips the blanks that follow and stops at the unit
        // after the number.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    // Reached only when the status has no such line.
    return -1;
}
// Writing 5 sets the peak back to what is resident now. The flush makes a refused write show in
// the stream's state before that state is turned into the result; otherwise it would happen only
// on closing, too late to be seen.
bool reset_peak_rss() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

constexpr long kSmallPeakKib = 128 << 10;  // a 2 GiB cover read whole is sixteen times this
// Shifted in 64 bits, because 2 << 30 is 2,147,483,648, one more than a signed 32-bit int can
// hold.
constexpr std::uint64_t kHugeCover = std::uint64_t{2} << 30;

// The largest width and height asked for; a zero in either one turns scaling off.
struct Bounds {
    std::uint32_t w;
    std::uint32_t h;
};
// The GUI's tile, and the bounds that ask for the cover as found.
constexpr Bounds kEveryBounds[] = {{187, 240}, {0, 0}, {187, 0}};

// Each test gets its own copy of the library and may write into it. The members depend on each
// other in the order they are declared: the folder, the library copied into it, then the
// description and the book paths made from that copy.
class CoverEntry : public testing::DataHomeTest {
protected:
    testing::TempDir dir;
    const fs::path library = testing::copy_fixture_library(dir);
    const std::string config = local_config(library.string());
    const fs::path dune = library / "Frank Herbert" / "Dune (6)";
    const fs::path no_cover = library / "Anne Nobody" / "A Book Without A Cover (12)";

    std::optional<Bytes> cover(const fs::path& book, std::uint32_t max_w = 187, std::uint32_t max_h = 240) {
        return take_bytes(shelvix_fetch_cover(config.c_str(), book.c_str(), max_w, max_h));
    }
};

TEST_F(CoverEntry, ScalesALibraryCoverToTheTile) {
    const auto tile = cover(dune);
    ASSERT_TRUE(tile);
    // The height decides: 240 / 1600 is 0.15, which makes the width 1200 × 0.15 = 180, within 187.
    // Filling the width instead would make the tile higher than 240.
    EXPECT_EQ(size_of(*tile), std::make_pair(180, 240));  // Calibre's 1200 × 1600

    const auto inside_epub = cover(library / "Zed Zebra" / "Cover Only Inside (14)");
    ASSERT_TRUE(inside_epub);
    EXPECT_EQ(size_of(*inside_epub).second, 240);
}

TEST_F(CoverEntry, AZeroBoundGivesTheCoverExactlyAsFound) {
    const Bytes original = read_file(dune / "cover.jpg");
    // One zero is enough; the other bound is then ignored rather than applied alone.
    EXPECT_EQ(cover(dune, 187, 0), original);
    EXPECT_EQ(cover(dune, 0, 240), original);

    // With a zero bound nothing is decoded, so even bytes that are no image come back. Asking for
    // a tile has to decode them, and that gives nothing.
    const Bytes not_an_image{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    write_file(no_cover / "cover.jpg", not_an_image);
    EXPECT_EQ(cover(no_cover, 187, 0), not_an_image);
    EXPECT_FALSE(cover(no_cover));
}

TEST_F(CoverEntry, ACoverThatFitsComesBackUnchanged) {
    const Bytes small = small_jpeg();
    write_file(no_cover / "cover.jpg", small);
    // Comparing the bytes, not just the size, shows that the image was not encoded again.
    EXPECT_EQ(cover(no_cover), small);
}

TEST_F(CoverEntry, EveryFailureIsTheEmptyBuffer) {
    // The table below keeps pointers into this string, so it has to live as long as the cases do.
    const std::string path = dune.string();
    struct Case {
        const char* name;
        const char* config;
        const char* path;
    };
    // The caller gets no reason for a failure: bad arguments, a bad description and a missing
    // cover all look the same.
    const Case cases[] = {
        {"no library text", nullptr, path.c_str()},
        {"no cover path", config.c_str(), nullptr},
        {"library text is no JSON", "{\"source\":", path.c_str()},
        {"local library without a folder", R"({"source":"local"})", path.c_str()},
        {"empty cover path", config.c_str(), ""},
        {"book without a cover", config.c_str(), no_cover.c_str()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(take_bytes(shelvix_fetch_cover(c.config, c.path, 187, 240))) << c.name;
    }

    // A cut-off image must give nothing, not a tile with part of the picture missing.
    const Bytes whole = read_file(dune / "cover.jpg");
    write_file(no_cover / "cover.jpg",
               Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3)));
    EXPECT_FALSE(cover(no_cover)) << "truncated JPEG";
}

TEST_F(CoverEntry, ABookWithoutCoverIsTriedAgainOnTheNextCall) {
    // This first failure must not be remembered, or the cover copied in next would stay hidden.
    EXPECT_FALSE(cover(no_cover));
    fs::copy_file(dune / "cover.jpg", no_cover / "cover.jpg");
    EXPECT_TRUE(cover(no_cover));
}

TEST_F(CoverEntry, AShareLibraryIsServedFromTheCoreCacheWithoutTheServer) {
    // Nothing listens on port 1: only the cache can answer.
    const std::string smb_config =
        R"({"source":"smb","host":"127.0.0.1:1","share":"books","remote_dir":"Calibre"})";
    const std::string key = "smb://127.0.0.1:1/books/Calibre/Frank Herbert/Dune (6)";
    // Shows first that this key cannot be answered without the cache, so the successes below can
    // only come from the entry stored next.
    EXPECT_FALSE(take_bytes(shelvix_fetch_cover(smb_config.c_str(), key.c_str(), 187, 240)));

    const Bytes original = read_file(dune / "cover.jpg");
    covers::store_cached(key, original);
    // The cache holds the cover as found, and the same entry serves both the unscaled call and the
    // tile made from it.
    EXPECT_EQ(take_bytes(shelvix_fetch_cover(smb_config.c_str(), key.c_str(), 0, 0)), original);
    const auto tile = take_bytes(shelvix_fetch_cover(smb_config.c_str(), key.c_str(), 187, 240));
    ASSERT_TRUE(tile);
    EXPECT_EQ(size_of(*tile), std::make_pair(180, 240));
}

TEST_F(CoverEntry, CallsRunSideBySide) {
    const fs::path books[] = {dune,
                              library / "Frank Herbert" / "Dune Messiah (7)",
                              library / "J. R. R. Tolkien" / "The Hobbit (1)",
                              library / "J. R. R. Tolkien" / "The Two Towers (3)",
                              library / "Victor Hugo" / "Les Miserables (5)",
                              library / "Zed Zebra" / "Cover Only Inside (14)"};
    // Sized before any thread starts, so the vector never moves and each thread writes only its
    // own element.
    std::vector<std::optional<Bytes>> tiles(std::size(books));
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < std::size(books); ++i) {
        // The index is captured by value, because the loop changes it while the thread runs.
        callers.emplace_back([&, i] {
            tiles[i] = take_bytes(shelvix_fetch_cover(config.c_str(), books[i].c_str(), 187, 240));
        });
    }
    for (auto& caller : callers) caller.join();
    // Checked only after every join: a failed ASSERT returns at once, and destroying a thread that
    // is still joinable would end the process.
    for (std::size_t i = 0; i < std::size(books); ++i) {
        ASSERT_TRUE(tiles[i]) << books[i];
        EXPECT_EQ(size_of(*tiles[i]).second, 240) << books[i];
    }
}

// A sparse cover.jpg of 2 GiB costs the library's owner nothing: it is
// refused from its size, with any bounds, before a byte of it is read.
TEST_F(CoverEntry, AHugeCoverIsTheEmptyBufferWithoutBeingRead) {
    const fs::path book = library / "Anne Nobody" / "Plain Text Only (13)";
    // Creates the empty file, since resize_file only works on one that exists.
    std::ofstream(book / "cover.jpg").close();
    fs::resize_file(book / "cover.jpg", kHugeCover);
    ASSERT_TRUE(reset_peak_rss());
    // Taken right after the reset, so the difference at the end is the growth caused by the calls
    // alone.
    const long before = peak_rss_kib();
    for (const Bounds bounds : kEveryBounds) {
        EXPECT_FALSE(cover(book, bounds.w, bounds.h)) << bounds.w << " x " << bounds.h;
    }
    EXPECT_LT(peak_rss_kib() - before, kSmallPeakKib);
}

// The probe's case: a cover key outside the library, whose folder holds a
// cover.jpg that is a link to a system file, once with the bounds 0 × 0 that
// hand back whatever was read. Nothing is read and nothing is cached.
TEST_F(CoverEntry, KeysOutsideTheLibraryAndFilesThatAreNoImageLeaveNothingBehind) {
    testing::TempDir elsewhere;
    const fs::path planted = elsewhere.path() / "d";
    fs::create_directories(planted);
    fs::create_symlink("/etc/hostname", planted / "cover.jpg");
    const std::string planted_key = planted.string() + "/";
    EXPECT_FALSE(take_bytes(shelvix_fetch_cover(config.c_str(), planted_key.c_str(), 0, 0)));
    // A relative key is refused even though the book it names exists in the library.
    EXPECT_FALSE(take_bytes(shelvix_fetch_cover(config.c_str(), "Frank Herbert/Dune (6)", 0, 0)));
    // This path leaves the library and comes back to a book that has a cover, so a key is refused
    // for climbing out, not for where it ends up.
    const std::string climbing = library.string() + "/../" + library.filename().string() + "/Frank Herbert/Dune (6)";
    EXPECT_FALSE(take_bytes(shelvix_fetch_cover(config.c_str(), climbing.c_str(), 0, 0)));

    // Inside the library a linked cover.jpg is still followed, but what it
    // holds is not an image: the tile gets nothing, and the cache no copy.
    const fs::path inside = library / "Planted" / "Book (99)";
    fs::create_directories(inside);
    fs::create_symlink("/etc/hostname", inside / "cover.jpg");
    EXPECT_FALSE(cover(inside));
    EXPECT_EQ(take_bytes(shelvix_fetch_cover(config.c_str(), inside.c_str(), 0, 0)), read_file("/etc/hostname"));
    // Passes when the cache folder was never made as well as when it is empty.
    EXPECT_FALSE(fs::exists(data_dir() / "covers") && !fs::is_empty(data_dir() / "covers"));

    // A FIFO under an EPUB's name answers at once instead of after 15 s.
    const fs::path fifo_book = library / "Planted" / "Fifo (100)";
    fs::create_directories(fifo_book);
    // Opening a FIFO to read waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo((fifo_book / "x.epub").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    // Tried both as a file found in the book's folder and as the key itself.
    EXPECT_FALSE(cover(fifo_book));
    EXPECT_FALSE(cover(fifo_book / "x.epub"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The same on a real smbd, through a proxy that counts the server's bytes.
class ShareCoverEntry : public testing::SmbLibraryTest {
protected:
    void SetUp() override {
        SmbLibraryTest::SetUp();
        // A fatal failure in the base only returns from the base's SetUp, so without this check
        // the lines below would use a server that may not be running.
        if (HasFatalFailure()) return;
        covers::refused_covers().clear();
        ASSERT_TRUE(server().put_file("Calibre/Frank Herbert/Dune (6)/cover.jpg", dune_cover));
        // Uploaded empty and then grown in the server's own folder, so 2 GiB never travel through
        // the connection.
        ASSERT_TRUE(server().put_file("Calibre/Huge/Book (1)/cover.jpg", ""));
        fs::resize_file(server().share_dir() / "Calibre/Huge/Book (1)/cover.jpg", kHugeCover);
        // Built here because the server's port is known only once it runs.
        proxy_ = std::make_unique<testing::TcpProxy>(server().port());
        ASSERT_TRUE(proxy_->ok()) << proxy_->failure();
        config_ = to_json_text(Json{{"source", "smb"},
                                    {"host", proxy_->host()},
                                    {"share", "books"},
                                    {"remote_dir", "Calibre"},
                                    {"user", "reader"},
                                    {"pass", kPassword}});
    }

    testing::TcpProxy& proxy() { return *proxy_; }
    // Must spell the same host, share and folder as the description in config_, since a key
    // outside the library is refused.
    std::string key(const std::string& book) const { return "smb://" + proxy_->host() + "/books/Calibre/" + book; }
    std::optional<Bytes> cover(const std::string& book, Bounds bounds) {
        return take_bytes(shelvix_fetch_cover(config_.c_str(), key(book).c_str(), bounds.w, bounds.h));
    }

    const std::string dune_cover = read_file(testing::fixture_library() / "Frank Herbert/Dune (6)/cover.jpg");

private:
    std::unique_ptr<testing::TcpProxy> proxy_;
    std::string config_;
};

TEST_F(ShareCoverEntry, AHugeCoverIsTheEmptyBufferAndTheServerIsAskedOnce) {
    ASSERT_TRUE(reset_peak_rss());
    const long before = peak_rss_kib();
    std::uint64_t refusal_bytes = 0;
    for (const Bounds bounds : kEveryBounds) {
        covers::refused_covers().clear();  // a first call with these bounds
        EXPECT_FALSE(cover("Huge/Book (1)", bounds)) << bounds.w << " x " << bounds.h;
        // The proxy's count runs on over all calls, so each round is measured against the total
        // the round before it left.
        const std::uint64_t after = proxy().settled_server_bytes();
        EXPECT_LT(after - refusal_bytes, std::uint64_t{1} << 20) << "not a chunk of the file is read";
        refusal_bytes = after;
    }

    // From here on the refusals are kept: nine more calls, three rounds of three bounds, must open
    // no connection and fetch no byte.
    const std::size_t connections = proxy().accepted();
    for (int paint = 0; paint < 3; ++paint) {
        for (const Bounds bounds : kEveryBounds) {
            EXPECT_FALSE(cover("Huge/Book (1)", bounds)) << bounds.w << " x " << bounds.h;
        }
    }
    EXPECT_EQ(proxy().settled_server_bytes(), refusal_bytes);
    EXPECT_EQ(proxy().accepted(), connections);
    EXPECT_LT(peak_rss_kib() - before, kSmallPeakKib);
}

TEST_F(ShareCoverEntry, ACoverOfTheUsualSizeIsScaledOrPassedAsFoundFromOneRead) {
    // Refusing one book must not stop another on the same share from being served.
    EXPECT_FALSE(cover("Huge/Book (1)", kEveryBounds[0]));
    const auto tile = cover("Frank Herbert/Dune (6)", {187, 240});
    ASSERT_TRUE(tile);
    EXPECT_EQ(size_of(*tile), std::make_pair(180, 240));
    // The tile's call has read the cover by now, so this total must not grow any more.
    const std::uint64_t seen = proxy().settled_server_bytes();

    const Bytes original(dune_cover.begin(), dune_cover.end());
    EXPECT_EQ(cover("Frank Herbert/Dune (6)", {0, 0}), original);
    EXPECT_EQ(cover("Frank Herbert/Dune (6)", {187, 0}), original);
    EXPECT_EQ(covers::load_cached(key("Frank Herbert/Dune (6)")), original) << "cached as found";
    EXPECT_EQ(proxy().settled_server_bytes(), seen) << "later calls are the core cache's";
}

}  // namespace
}  // namespace shelvix::ffi
