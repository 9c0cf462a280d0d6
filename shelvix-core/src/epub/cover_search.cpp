#include <algorithm>

#include "common/ascii.h"
#include "common/utf8.h"
#include "epub/epub.h"
#include "epub/opf_patterns.h"

namespace shelvix::epub {
namespace {

std::string text_of(const Bytes& bytes) {
    return utf8::sanitize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool mentions_cover(std::string_view text) {
    return ascii::lowered(text).find("cover") != std::string::npos;
}

std::optional<std::string> href_of(const Manifest& manifest, const std::string& id) {
    const std::string* href = manifest.href(id);
    if (!href) return std::nullopt;
    return *href;
}

}  // namespace

std::optional<std::string> opf_path(const std::filesystem::path& epub) {
    const auto container = read_entry(epub, "META-INF/container.xml");
    if (!container) return std::nullopt;
    const std::string text = text_of(*container);
    PatternSearch search(Pattern::container_opf_path, text);
    const auto match = search.next();
    if (!match) return std::nullopt;
    return std::string(match->groups[0]);  // as written, not trimmed
}

std::optional<std::string> cover_href(std::string_view opf, const Manifest& manifest) {
    // A meta or property naming an id decides, even when the id has no item.
    if (const auto id = first_capture(Pattern::meta_cover_id, opf)) return href_of(manifest, *id);
    if (const auto id = first_capture(Pattern::cover_image_property_id, opf)) {
        return href_of(manifest, *id);
    }
    for (const auto& item : manifest.items()) {
        if (mentions_cover(item.id) || mentions_cover(item.href)) return item.href;
    }
    return std::nullopt;
}

std::optional<Bytes> cover_image(const std::filesystem::path& epub) {
    const auto package = opf_path(epub);
    if (!package) return std::nullopt;
    const std::size_t slash = package->rfind('/');
    const std::string folder = slash == std::string::npos ? "" : package->substr(0, slash);

    const auto opf_bytes = read_entry(epub, *package);
    if (!opf_bytes) return std::nullopt;
    const std::string opf = text_of(*opf_bytes);
    const auto href = cover_href(opf, manifest_hrefs(opf));
    if (!href) return std::nullopt;

    // The href is an entry name relative to the package, taken as written:
    // nothing is resolved, and it is never looked up on the file system.
    return read_entry(epub, folder.empty() ? *href : folder + "/" + *href);
}

}  // namespace shelvix::epub
