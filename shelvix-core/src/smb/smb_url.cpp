/*
 * Cuts a book location at its first two slashes after the scheme and keeps all that follows as one
 * piece.
 */
#include "smb/smb_url.h"

namespace shelvix::smb {

std::optional<SmbUrl> parse_smb_url(std::string_view url) {
    constexpr std::string_view scheme = "smb://";
    if (!url.starts_with(scheme)) return std::nullopt;
    std::string_view after = url.substr(scheme.size());

    const auto host_end = after.find('/');
    if (host_end == std::string_view::npos) return std::nullopt;
    SmbUrl parsed;
    parsed.host = std::string(after.substr(0, host_end));
    after.remove_prefix(host_end + 1);

    const auto share_end = after.find('/');
    parsed.share = std::string(after.substr(0, share_end));
    if (share_end != std::string_view::npos) parsed.rest = std::string(after.substr(share_end + 1));
    return parsed;
}

}  // namespace shelvix::smb
