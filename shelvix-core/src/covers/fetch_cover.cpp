#include "covers/fetch_cover.h"

#include <utility>
#include <variant>

#include "covers/cover_cache.h"
#include "covers/cover_key.h"
#include "covers/decode_limits.h"
#include "covers/local_cover.h"
#include "covers/remote_cover.h"

namespace shelvix::covers {
namespace {

// Cache, book folder and cache write in one blocking call: one thread per lookup.
std::optional<Bytes> cached_or_local_cover(const std::string& key) {
    if (auto cached = load_cached(key)) return cached;
    auto found = find_local_cover(key);
    if (!found || found->empty()) return std::nullopt;
    store_cached(key, *found);
    return found;
}

Task<smb::FileFetch> fetch_from_share(smb::SmbLogin login, std::string share, std::string path,
                                      std::uint64_t max_bytes) {
    return smb::fetch_file(std::move(login), std::move(share), std::move(path), nullptr, max_bytes);
}

// The fetch refuses a file over its limit from the size at the open and
// after the read, so bytes it hands back are never more than that.
bool refused_for_size(const smb::FileFetch& fetched) {
    return !fetched.outcome && fetched.outcome.error().kind == smb::SmbFailureKind::TooLarge;
}

}  // namespace

Task<std::optional<Bytes>> fetch_cover(db::LibrarySpec library, std::string key) {
    return fetch_cover(std::move(library), std::move(key), fetch_from_share);
}

Task<std::optional<Bytes>> fetch_cover(db::LibrarySpec library, std::string key, ShareFetch fetch,
                                       RefusedCovers& refused) {
    if (key.empty()) co_return std::nullopt;
    if (const auto* local = std::get_if<db::LocalLibrary>(&library)) {
        // Checked before the cache too: a key from outside the library gets
        // nothing at all, not even what an earlier lookup stored. A local
        // cover.jpg too large is refused from its size at each call: that
        // costs one open, no read, so it is not remembered.
        if (!key_in_library(local->dir, key)) co_return std::nullopt;
        auto lookup = run_blocking([key] { return cached_or_local_cover(key); });
        co_return co_await std::move(lookup);
    }

    const auto& share_library = std::get<db::SmbLibrary>(library);
    auto read_cache = run_blocking([key] { return load_cached(key); });
    if (auto cached = co_await std::move(read_cache)) co_return cached;
    if (refused.holds(key)) co_return std::nullopt;

    const auto path = share_cover_path(share_library, key);
    if (!path) co_return std::nullopt;
    auto fetching =
        fetch(smb::clone_smb_settings(share_library.login), share_library.share, *path, kMaxCoverFileBytes);
    smb::FileFetch fetched = co_await std::move(fetching);
    if (refused_for_size(fetched)) {
        refused.add(std::move(key));
        co_return std::nullopt;
    }
    if (!fetched.outcome || fetched.outcome->empty()) co_return std::nullopt;

    // The bytes go to the cache write and come back from it: a cover of
    // hundreds of megabytes is never held twice.
    auto store = run_blocking([key, bytes = std::move(*fetched.outcome)]() mutable {
        store_cached(key, bytes);
        return std::move(bytes);
    });
    co_return co_await std::move(store);
}

}  // namespace shelvix::covers
