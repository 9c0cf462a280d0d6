#include <algorithm>
#include <unordered_set>

#include "epub/epub.h"
#include "epub/opf_patterns.h"

namespace shelvix::epub {

bool Manifest::add(std::string id, std::string href) {
    if (by_id_.contains(id)) return false;
    by_id_.emplace(id, items_.size());
    items_.push_back({std::move(id), std::move(href)});
    return true;
}

const std::string* Manifest::href(const std::string& id) const {
    const auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : &items_[found->second].href;
}

namespace {

struct Found {
    std::size_t offset;
    ManifestItem item;
};

// The pattern's items whose ids are not in `seen` yet, in document order.
std::vector<Found> collect(Pattern pattern, std::string_view opf, std::size_t id_group,
                           std::unordered_set<std::string_view>& seen) {
    std::vector<Found> found;
    PatternSearch search(pattern, opf);
    while (const auto match = search.next()) {
        const std::string_view id = match->groups[id_group];
        if (!seen.insert(id).second) continue;
        found.push_back({match->begin, {std::string(id), std::string(match->groups[1 - id_group])}});
    }
    return found;
}

}  // namespace

Manifest manifest_hrefs(std::string_view opf) {
    // Which href an id keeps follows the order of the two passes; the items
    // themselves are kept in document order, which the cover fallback uses.
    std::unordered_set<std::string_view> seen;
    const auto id_first = collect(Pattern::manifest_item_id_then_href, opf, 0, seen);
    const auto href_first = collect(Pattern::manifest_item_href_then_id, opf, 1, seen);
    std::vector<Found> all;
    all.reserve(id_first.size() + href_first.size());
    std::merge(id_first.begin(), id_first.end(), href_first.begin(), href_first.end(),
               std::back_inserter(all),
               [](const Found& a, const Found& b) { return a.offset < b.offset; });
    Manifest manifest;
    for (auto& found : all) manifest.add(std::move(found.item.id), std::move(found.item.href));
    return manifest;
}

}  // namespace shelvix::epub
