#pragma once
// Reading the cover image out of an EPUB (a ZIP archive) of a local library.
// The package document is found through META-INF/container.xml and the cover
// item with a few fixed text patterns, not with an XML parser.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"

namespace shelvix::epub {

// The cover entry's bytes as stored in the archive (not checked to be an
// image), or nothing.
std::optional<Bytes> cover_image(const std::filesystem::path& epub);

// One entry of the archive, looked up by its exact name and read whole with
// its CRC-32 checked. Nothing when the file is no readable ZIP, has no such
// entry, or the entry is encrypted, corrupt, of an unknown compression method
// or larger than max_entry_bytes.
std::optional<Bytes> read_entry(const std::filesystem::path& epub, std::string_view name);

// No cover comes near this; anything bigger is taken as a ZIP bomb.
inline constexpr std::size_t max_entry_bytes = 64 * 1024 * 1024;

// The package document's entry name, as written in META-INF/container.xml.
std::optional<std::string> opf_path(const std::filesystem::path& epub);

struct ManifestItem {
    std::string id;
    std::string href;
};

// Item id -> href, both as written. The first href recorded for an id stays;
// items() keeps the recorded items in the order they appear in the document.
class Manifest {
public:
    // Appends the item unless its id is already known; false when it was.
    bool add(std::string id, std::string href);
    const std::string* href(const std::string& id) const;
    const std::vector<ManifestItem>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

private:
    std::vector<ManifestItem> items_;
    std::unordered_map<std::string, std::size_t> by_id_;
};

// The manifest items of the package document: first those written with id
// before href, then (for ids not seen yet) those with href before id.
Manifest manifest_hrefs(std::string_view opf);

// The cover item's href: named by <meta name="cover" content="ID">, else by
// the item with properties="cover-image", else the first item whose id or
// href contains "cover" in any ASCII case.
std::optional<std::string> cover_href(std::string_view opf, const Manifest& manifest);

// The fixed patterns searched for, each matching like the regular expression
// shown: leftmost match first, case-sensitive, [^>]* crossing line breaks.
enum class Pattern {
    container_opf_path,         // full-path="([^"]+)"
    meta_cover_id,              // <meta[^>]*name="cover"[^>]*content="([^"]+)"
    cover_image_property_id,    // <item[^>]*id="([^"]+)"[^>]*properties="cover-image"
    manifest_item_id_then_href, // <item[^>]*id="([^"]+)"[^>]*href="([^"]+)"
    manifest_item_href_then_id, // <item[^>]*href="([^"]+)"[^>]*id="([^"]+)"
};

// Group 1 of the pattern's first match in text, without Unicode white space
// at either end.
std::optional<std::string> first_capture(Pattern pattern, std::string_view text);

}  // namespace shelvix::epub
