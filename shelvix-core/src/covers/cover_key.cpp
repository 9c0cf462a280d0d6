#include "covers/cover_key.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace shelvix::covers {
namespace {

// The path's parts between "/", without empty and "." parts; nothing when the
// path is not absolute, or holds ".." and dotdot_allowed is false.
std::optional<std::vector<std::string_view>> absolute_parts(std::string_view path, bool dotdot_allowed) {
    if (!path.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!dotdot_allowed) return std::nullopt;
            if (!parts.empty()) parts.pop_back();  // "/.." is "/"
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

bool key_in_library(std::string_view library_dir, std::string_view key) {
    // The folder is the user's own setting and may be written with "..".
    const auto library = absolute_parts(library_dir, true);
    const auto place = absolute_parts(key, false);
    if (!library || !place || place->size() <= library->size()) return false;
    for (std::size_t i = 0; i < library->size(); ++i) {
        if ((*library)[i] != (*place)[i]) return false;
    }
    return true;
}

}  // namespace shelvix::covers
