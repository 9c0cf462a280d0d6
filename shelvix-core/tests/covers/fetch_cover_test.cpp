/*
 * Runs fetch_cover against a copied fixture library, the cover cache under data_dir() and an
 * in-memory share. The fixture's fetch() runs the coroutine to its end on the executor; a share
 * key that the cache cannot answer reaches FakeShare::serve, which logs the request before it
 * decides on a reply. The tests compare the bytes returned, the cache file for the key and the log
 * of requests, so a right answer that came by the wrong route still fails. Refusals are timed by
 * the fixture's now, which stands still until a test moves it.
 */
#include "covers/fetch_cover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "covers/cover_cache.h"
#include "covers/decode_limits.h"
#include "data_home.h"
#include "executor.h"
#include "test_images.h"

namespace shelvix::covers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A literal becomes a std::string first and so ends at its first zero byte; the texts used here
// hold none.
Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Small real images: only images are kept in the cover cache.
Bytes png_of(int side) { return testing::to_png(testing::solid_image(side, side, {200, 40, 40})); }

// A file that cannot be opened gives empty Bytes and no error, so a missing file shows up as a
// failed comparison.
Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A share that serves files from a map and records what it was asked for.
class FakeShare {
public:
    // One call as it arrived. The values are copies, so they can be checked after the fetch and
    // its coroutine are gone.
    struct Request {
        smb::SmbLogin login;
        std::string share;
        std::string path;
        std::uint64_t max_bytes;
    };

    // Keyed by the path inside the share, without server or share name. serve reads this map,
    // sized and answers without the mutex, so tests change them only between fetches.
    std::map<std::string, Bytes> files;
    // Files of this size: refused as TooLarge when over the limit asked for,
    // as the real fetch does from the size at the open.
    std::map<std::string, std::uint64_t> sized;
    bool answers = true;  // false: it never replies

    // The callable holds this, so the share must outlive every fetch made with it. The lambda is
    // no coroutine itself: it hands the pointer and the arguments to serve, whose frame keeps its
    // own copies and needs nothing from the lambda once it is suspended.
    ShareFetch fetcher() {
        return [this](smb::SmbLogin login, std::string share, std::string path, std::uint64_t max_bytes) {
            return serve(this, std::move(login), std::move(share), std::move(path), max_bytes);
        };
    }
    // Gives a copy, so a test can walk through the log without holding the lock.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // The order matters: the request is logged first, so one that hangs or is refused still
    // counts. Login and share name are recorded but play no part in the reply.
    static Task<smb::FileFetch> serve(FakeShare* self, smb::SmbLogin login, std::string share,
                                      std::string path, std::uint64_t max_bytes) {
        {
            // The inner block lets go of the lock before any co_await; held across a suspension,
            // it would block requests() for as long as the coroutine sleeps.
            std::lock_guard lock(self->mutex_);
            self->requests_.push_back({login, share, path, max_bytes});
        }
        if (!self->answers) {
            // An hour outlasts the time limit a test sets, so in practice the wait ends by being
            // abandoned.
            asio::steady_timer never(co_await asio::this_coro::executor, 1h);
            co_await never.async_wait(asio::use_awaitable);
        }
        // A size equal to the limit is let through. Such a path then needs an entry in files as
        // well, or it ends as NotFound below.
        if (const auto size = self->sized.find(path); size != self->sized.end() && size->second > max_bytes) {
            co_return smb::FileFetch{fail(smb::SmbFailure{smb::SmbFailureKind::TooLarge, "too large"}), {}};
        }
        const auto found = self->files.find(path);
        if (found == self->files.end()) {
            co_return smb::FileFetch{fail(smb::SmbFailure{smb::SmbFailureKind::NotFound, "no such file"}),
                                     {}};
        }
        co_return smb::FileFetch{found->second, {}};
    }

    // Guards requests_ alone.
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// Members are built in the order they are declared, and several are made from the ones above them:
// library_dir from dir, dune from library_dir, dune_cover from dune. The executor stands last so
// that it is destroyed first, while the share and the refusals that its coroutines refer to still
// exist.
class FetchCover : public testing::DataHomeTest {
protected:
    testing::TempDir dir;
    const fs::path library_dir = testing::copy_fixture_library(dir);
    const db::LibrarySpec local = db::LocalLibrary{library_dir.string()};
    const db::SmbLibrary smb_library =
        db::SmbLibrary::make("nas", "books", "Calibre", "reader", "secret", "HOME");
    const db::LibrarySpec smb = smb_library;
    const std::string dune = (library_dir / "Frank Herbert" / "Dune (6)").string();
    const Bytes dune_cover = read_file(fs::path(dune) / "cover.jpg");
    // The share answers for this book under Calibre/Frank Herbert/Dune (6)/cover.jpg: server and
    // share name are cut off and cover.jpg is added.
    const std::string smb_book = "smb://nas/books/Calibre/Frank Herbert/Dune (6)";
    FakeShare share;
    std::chrono::steady_clock::time_point now{};
    // The clock reads now through this at each call, so adding to now ages the refusals without
    // any waiting.
    RefusedCovers refused{[this] { return now; }};
    testing::Executor executor;

    // Blocks until the fetch is done. The fetcher is new each time, but the share and the refusals
    // are the fixture's own, so a refusal from one call is still known in the next.
    std::optional<Bytes> fetch(const db::LibrarySpec& library, const std::string& key) {
        return executor.run(fetch_cover(library, key, share.fetcher(), refused));
    }
    std::size_t requests_for(const std::string& path) {
        const auto requests = share.requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }));
    }
    // Tells only that a cache file exists; an empty or unreadable one counts too.
    bool cached(const std::string& key) { return fs::exists(cached_cover_path(key)); }
};

TEST_F(FetchCover, AnEmptyKeyGivesNothingWithoutTouchingTheCache) {
    EXPECT_FALSE(fetch(local, ""));
    EXPECT_FALSE(fetch(smb, ""));
    EXPECT_FALSE(fs::exists(data_dir() / "covers"));
    EXPECT_TRUE(share.requests().empty());
}

TEST_F(FetchCover, ALocalCoverIsFoundAndCachedAsItIs) {
    EXPECT_EQ(fetch(local, dune), dune_cover);
    EXPECT_EQ(read_file(cached_cover_path(dune)), dune_cover);

    const std::string inside = (library_dir / "Zed Zebra" / "Cover Only Inside (14)").string();
    // This folder has no cover.jpg, so the bytes come out of its EPUB and are cached under the
    // folder's key just the same.
    const auto from_epub = fetch(local, inside);
    ASSERT_TRUE(from_epub);
    EXPECT_EQ(load_cached(inside), from_epub);
}

TEST_F(FetchCover, TheCacheComesFirstUntilItsFileIsRemoved) {
    ASSERT_EQ(fetch(local, dune), dune_cover);
    const Bytes new_cover = png_of(3);
    // The temporary stream closes at the end of the statement, so the new cover is fully on disk
    // before the next fetch.
    std::ofstream(fs::path(dune) / "cover.jpg", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(new_cover.data()), static_cast<std::streamsize>(new_cover.size()));
    // The old bytes are expected: a cached cover answers although the library's file has changed
    // since.
    EXPECT_EQ(fetch(local, dune), dune_cover);

    fs::remove(cached_cover_path(dune));
    EXPECT_EQ(fetch(local, dune), new_cover);
    EXPECT_EQ(load_cached(dune), new_cover);
}

// A cover.jpg that is no image (a link to some other file, say) is still
// answered as found, but never copied into the cache.
TEST_F(FetchCover, BytesThatAreNoImageAreNotCached) {
    std::ofstream(fs::path(dune) / "cover.jpg", std::ios::binary | std::ios::trunc) << "BM not a bitmap";
    EXPECT_EQ(fetch(local, dune), bytes("BM not a bitmap"));
    EXPECT_FALSE(cached(dune));

    // The bytes start with a JPEG signature, which alone does not make them an image fit for the
    // cache.
    share.files["Calibre/Frank Herbert/Dune (6)/cover.jpg"] = bytes("\xFF\xD8\xFF but no JPEG");
    EXPECT_TRUE(fetch(smb, smb_book));
    EXPECT_FALSE(cached(smb_book));
}

// Book locations come from metadata.db, which whoever can write the library
// controls: a local library serves only keys inside its folder, and a key
// outside it touches neither the disk nor the cache.
TEST_F(FetchCover, ALocalLibraryServesOnlyKeysInsideItsFolder) {
    testing::TempDir elsewhere;
    const fs::path outside = elsewhere.path() / "d";
    fs::create_directories(outside);
    // The outside folder holds a real cover, so a refusal cannot be put down to there being
    // nothing to find.
    fs::copy_file(fs::path(dune) / "cover.jpg", outside / "cover.jpg");
    fs::create_symlink(outside, library_dir / "linked book");
    const std::string lib = library_dir.string();
    // This path does lead to the book from the current directory; it is refused for being
    // relative, not for being wrong.
    const std::string cwd_relative = fs::relative(fs::path(dune), fs::current_path()).string();

    struct Case {
        std::string key;
        bool served;
    };
    // A doubled slash, a dot segment or a trailing slash does no harm, but a key with a .. segment
    // is refused even where it leads back inside. The library folder itself is no book, and the
    // -other case shows that a shared prefix is not enough: the library's path must end at a
    // separator.
    const Case cases[] = {
        {dune, true},
        {lib + "//Frank Herbert/./Dune (6)/", true},
        {lib + "/linked book", true},  // a link inside the library may lead anywhere
        {outside.string(), false},
        {lib + "/../" + library_dir.filename().string() + "/Frank Herbert/Dune (6)", false},
        {lib + "/Frank Herbert/../Frank Herbert/Dune (6)", false},
        {lib, false},
        {lib + "/", false},
        {lib + "-other/Dune (6)", false},
        {"Frank Herbert/Dune (6)", false},
        {cwd_relative, false},
        {"/etc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetch(local, c.key).has_value(), c.served) << c.key;
        EXPECT_EQ(cached(c.key), c.served) << c.key;
    }

    // Not even an earlier cache entry is answered for a key outside.
    store_cached(outside.string(), png_of(2));
    EXPECT_FALSE(fetch(local, outside.string()));
}

// An empty cache file counts as no answer, so both fetches go on to the library. Storing leaves
// the existing file alone, and its size stays 0.
TEST_F(FetchCover, AnEmptyCacheFileIsLookedPastButNeverOverwritten) {
    std::ofstream(cached_cover_path(dune)).close();
    EXPECT_EQ(fetch(local, dune), dune_cover);
    EXPECT_EQ(fetch(local, dune), dune_cover);
    EXPECT_EQ(fs::file_size(cached_cover_path(dune)), 0u);
}

// A lookup that finds nothing leaves no mark in the cache, which is why a cover added later is
// seen at the very next fetch.
TEST_F(FetchCover, ABookWithoutCoverIsLookedForAgainNextTime) {
    const fs::path book = library_dir / "Anne Nobody" / "A Book Without A Cover (12)";
    EXPECT_FALSE(fetch(local, book.string()));
    EXPECT_FALSE(cached(book.string()));

    fs::copy_file(fs::path(dune) / "cover.jpg", book / "cover.jpg");
    EXPECT_EQ(fetch(local, book.string()), dune_cover);
}

TEST_F(FetchCover, TheCacheServesAnyShareLibraryForItsKey) {
    const Bytes cover = png_of(2);
    store_cached("/anywhere/else", cover);
    // The share is made to hang, so the answer can only come from the cache. Unlike a local
    // library, a share library looks there before it minds whether the key is its own.
    share.answers = false;
    EXPECT_EQ(fetch(smb, "/anywhere/else"), cover);
    EXPECT_TRUE(share.requests().empty());
}

TEST_F(FetchCover, AShareCoverIsFetchedWithACopyOfTheLoginAndCached) {
    const Bytes remote_cover = png_of(5);
    share.files["Calibre/Frank Herbert/Dune (6)/cover.jpg"] = remote_cover;
    EXPECT_EQ(fetch(smb, smb_book), remote_cover);
    EXPECT_EQ(fetch(smb, smb_book), remote_cover);  // from the cache

    const auto requests = share.requests();
    // Two fetches but one request. This is an ASSERT because the lines below index the first
    // element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].share, "books");
    EXPECT_EQ(requests[0].path, "Calibre/Frank Herbert/Dune (6)/cover.jpg");
    EXPECT_EQ(requests[0].login.host, "nas");
    EXPECT_EQ(requests[0].login.user, "reader");
    EXPECT_EQ(requests[0].login.password, "secret");
    EXPECT_EQ(requests[0].login.domain, "HOME");
    // The limit travels with the request, so the share can refuse an oversized file before any of
    // it is read.
    EXPECT_EQ(requests[0].max_bytes, kMaxCoverFileBytes);
    EXPECT_EQ(load_cached(smb_book), remote_cover);
}

TEST_F(FetchCover, ABookFileOnAShareUsesItsFoldersCoverJpg) {
    // These bytes are no image and are never cached, so every fetch below has to reach the share.
    share.files["Calibre/A/B (1)/cover.jpg"] = bytes("folder cover");
    for (const char* file : {"b.epub", "b.kepub.epub", "B.PDF", "b.KePub"}) {
        const std::string key = std::string("smb://nas/books/Calibre/A/B (1)/") + file;
        EXPECT_EQ(fetch(smb, key), bytes("folder cover")) << file;
    }
    EXPECT_FALSE(fetch(smb, "smb://nas/books/Calibre/A/B (1)/b.mobi"));
    // An extension that is not a known book format is taken for part of a folder name, and
    // cover.jpg is looked for beneath it.
    EXPECT_EQ(share.requests().back().path, "Calibre/A/B (1)/b.mobi/cover.jpg");
}

TEST_F(FetchCover, OtherServersAndSharesAreNeverAsked) {
    // The fake would serve this path whatever server or share was named, so the empty log at the
    // end proves that the keys were turned down before asking.
    share.files["Calibre/Frank Herbert/Dune (6)/cover.jpg"] = bytes("remote cover");
    for (const char* key :
         {"smb://NAS/books/Calibre/Frank Herbert/Dune (6)", "smb://nas/Books/Calibre/Frank Herbert/Dune (6)",
          "smb://other/books/Calibre/Frank Herbert/Dune (6)", "/Calibre/Frank Herbert/Dune (6)",
          "smb://nas"}) {
        EXPECT_FALSE(fetch(smb, key)) << key;
    }
    EXPECT_TRUE(share.requests().empty());
}

TEST_F(FetchCover, AShareWithoutCoverJpgGivesNothingAndIsNotSearchedFurther) {
    // The EPUB has a cover inside, yet the share is asked for cover.jpg alone: one request for
    // each of the two books.
    share.files["Calibre/Frank Herbert/Dune (6)/Dune - Frank Herbert.epub"] =
        read_file(fs::path(dune) / "Dune - Frank Herbert.epub");
    // The fake returns this as a success with zero bytes, so fetch_cover itself has to take an
    // empty reply for no cover.
    share.files["Calibre/Empty (2)/cover.jpg"] = {};
    EXPECT_FALSE(fetch(smb, smb_book));
    EXPECT_FALSE(fetch(smb, "smb://nas/books/Calibre/Empty (2)"));
    EXPECT_FALSE(cached(smb_book));
    EXPECT_FALSE(cached("smb://nas/books/Calibre/Empty (2)"));

    const auto requests = share.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "Calibre/Frank Herbert/Dune (6)/cover.jpg");
}

// A tile asks at every paint. A cover.jpg refused for its size is not asked
// for again while the refusal holds; one that is merely missing is asked for
// every time, and a refusal that lapsed lets a replaced file through.
TEST_F(FetchCover, AShareCoverRefusedForItsSizeIsNotAskedForAgainForASpan) {
    const std::string huge_book = "smb://nas/books/Calibre/Huge/Book (1)";
    const std::string huge_cover = "Calibre/Huge/Book (1)/cover.jpg";
    const std::string missing_cover = "Calibre/Frank Herbert/Dune (6)/cover.jpg";
    // 2 shifted by 30 is 2,147,483,648, which does not fit an int; hence the 64-bit operand.
    share.sized[huge_cover] = std::uint64_t{2} << 30;
    for (int paint = 0; paint < 3; ++paint) {
        EXPECT_FALSE(fetch(smb, huge_book));
        EXPECT_FALSE(fetch(smb, smb_book));
    }
    EXPECT_EQ(requests_for(huge_cover), 1u);
    EXPECT_EQ(requests_for(missing_cover), 3u);
    EXPECT_FALSE(cached(huge_book));

    // From here on the share would serve a good cover, so a fetch that gives nothing shows the
    // refusal still at work.
    share.sized.clear();
    const Bytes usual = png_of(4);
    share.files[huge_cover] = usual;
    // One second short of the span the refusal holds; the further second below makes it exactly
    // kSpan, and at that moment it has lapsed.
    now += RefusedCovers::kSpan - 1s;
    EXPECT_FALSE(fetch(smb, huge_book));
    EXPECT_EQ(requests_for(huge_cover), 1u);
    now += 1s;
    EXPECT_EQ(fetch(smb, huge_book), usual);
    EXPECT_EQ(load_cached(huge_book), usual);
}

TEST_F(FetchCover, ATimeLimitDropsAFetchThatNeverEndsAndCachesNothing) {
    share.answers = false;
    share.files["Calibre/Frank Herbert/Dune (6)/cover.jpg"] = bytes("late cover");
    const auto outcome = executor.run(with_timeout(fetch_cover(smb, smb_book, share.fetcher()), 50ms));
    EXPECT_FALSE(outcome);
    // The logged request shows that the limit cut off a fetch already waiting on the share, not
    // one that had yet to begin.
    EXPECT_EQ(share.requests().size(), 1u);
    EXPECT_FALSE(cached(smb_book));
}

}  // namespace
}  // namespace shelvix::covers
