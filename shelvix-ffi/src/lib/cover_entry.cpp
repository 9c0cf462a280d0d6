// The cover entry: a book's cover, scaled down to the GUI's tile, or no image.
// The GUI cannot act on a reason, so every failure is the empty buffer.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "covers/fetch_cover.h"
#include "covers/resize_cover.h"
#include "frame.h"
#include "json_argument.h"
#include "library_config.h"
#include "runtime.h"
#include "shelvix_ffi.h"

namespace shelvix::ffi {

// The lookup, abandoned when it takes longer than the GUI will wait for a tile.
Task<std::optional<Bytes>> timed_cover(db::LibrarySpec library, std::string key) {
    constexpr auto kCoverLimit = std::chrono::seconds(15);
    auto lookup = covers::fetch_cover(std::move(library), std::move(key));
    auto limited = with_timeout(std::move(lookup), kCoverLimit);
    auto outcome = co_await std::move(limited);
    if (!outcome) co_return std::nullopt;
    co_return std::move(*outcome);
}

namespace {

std::optional<Bytes> cover_for(const char* config_json, const char* cover_path, std::uint32_t max_w,
                               std::uint32_t max_h) {
    auto texts = arg_strings({config_json, cover_path});
    if (!texts) return std::nullopt;
    auto config = parse_json_argument((*texts)[0], kBadConfigJson);
    if (!config) return std::nullopt;
    auto library = library_config(*config);
    if (!library) return std::nullopt;

    // Moved, never copied, up to the caller's buffer (through the scaling too,
    // when the cover already fits): a large cover is held once until then.
    auto found = block_on(timed_cover(std::move(*library), std::move((*texts)[1])));
    if (!found) return std::nullopt;
    // A 0 bound asks for the cover as it was found, not even decoded.
    if (max_w != 0 && max_h != 0) return covers::resize_cover(std::move(*found), max_w, max_h);
    return found;
}

// Exactly len bytes from malloc: shelvix_free_bytes needs nothing but the
// pointer. The one copy on the way out; the bytes are released with it.
ShelvixBytes to_c_bytes(Bytes bytes) noexcept {
    if (bytes.empty()) return ShelvixBytes{nullptr, 0};
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (!buffer) std::abort();  // out of memory ends the process
    std::memcpy(buffer, bytes.data(), bytes.size());
    return ShelvixBytes{buffer, bytes.size()};
}

}  // namespace
}  // namespace shelvix::ffi

extern "C" ShelvixBytes shelvix_fetch_cover(const char* config_json, const char* cover_path, uint32_t max_w,
                                            uint32_t max_h) {
    try {
        auto cover = shelvix::ffi::cover_for(config_json, cover_path, max_w, max_h);
        return cover ? shelvix::ffi::to_c_bytes(std::move(*cover)) : ShelvixBytes{nullptr, 0};
    } catch (...) {
        return ShelvixBytes{nullptr, 0};
    }
}
