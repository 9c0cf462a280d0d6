/*
 * Derives the cover.jpg path that belongs to a book and confines it to one share. The location is
 * parsed twice: with cover.jpg in place for the path, and as given for the host and share.
 */
#include "covers/remote_cover.h"

#include <algorithm>

#include "smb/smb_url.h"

namespace shelvix::covers {
namespace {

// Only text is folded to lower case, so the suffix must be given in lower case.
bool ends_with_ascii_nocase(std::string_view text, std::string_view lower_suffix) {
    if (text.size() < lower_suffix.size()) return false;
    return std::equal(
        lower_suffix.begin(), lower_suffix.end(), text.end() - lower_suffix.size(),
        [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

}  // namespace

std::string remote_cover_path(std::string_view location) {
    std::string_view folder = location;
    // "x.kepub" does not end in ".epub", as a "k" stands where the dot would be, so it needs its
    // own test.
    if (ends_with_ascii_nocase(location, ".epub") || ends_with_ascii_nocase(location, ".pdf") ||
        ends_with_ascii_nocase(location, ".kepub")) {
        folder = location.substr(0, location.rfind('/'));  // npos keeps the whole location
    }
    return std::string(folder) + "/cover.jpg";
}

std::optional<std::string> share_cover_path(const db::SmbLibrary& library, std::string_view location) {
    auto cover = smb::parse_smb_url(remote_cover_path(location));
    if (!cover) return std::nullopt;
    const auto book = smb::parse_smb_url(location).value_or(smb::SmbUrl{});
    if (book.host != library.host || book.share != library.share) return std::nullopt;
    return std::move(cover->rest);
}

}  // namespace shelvix::covers
