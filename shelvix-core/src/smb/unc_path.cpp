#include "smb/unc_path.h"

#include <algorithm>

namespace shelvix::smb {
namespace {

// libsmbclient has no parser of its own for this form (it takes smb://
// addresses), so the share path is split here, as a server would read it.
// The text is always unc_text's, so it begins with the two backslashes.
Expected<UncPath, std::string> parse_unc(std::string_view text) {
    // The client's calls take C strings: a NUL would cut the path short and
    // name another file.
    if (text.find('\0') != std::string_view::npos) return fail(std::string("holds a NUL character"));
    std::string_view rest = text.substr(2);

    const auto server_end = rest.find('\\');
    UncPath parsed;
    parsed.server = std::string(rest.substr(0, server_end));
    if (parsed.server.empty()) return fail(std::string("no server name"));
    if (server_end == std::string_view::npos) return fail(std::string("no share name"));
    rest.remove_prefix(server_end + 1);

    const auto share_end = rest.find('\\');
    parsed.share = std::string(rest.substr(0, share_end));
    if (parsed.share.empty()) return fail(std::string("no share name"));
    if (share_end != std::string_view::npos) parsed.path = std::string(rest.substr(share_end + 1));
    return parsed;
}

}  // namespace

std::string unc_text(std::string_view host, std::string_view share, std::string_view path) {
    std::string inner(path);
    std::replace(inner.begin(), inner.end(), '/', '\\');
    const auto first = inner.find_first_not_of('\\');
    inner = first == std::string::npos ? std::string() : inner.substr(first, inner.find_last_not_of('\\') - first + 1);

    std::string text = "\\\\";
    text.append(host).append("\\").append(share);
    if (!inner.empty()) text.append("\\").append(inner);
    return text;
}

Expected<UncPath, std::string> unc_path(std::string_view host, std::string_view share, std::string_view path) {
    std::string text = unc_text(host, share, path);
    auto parsed = parse_unc(text);
    if (!parsed) return fail("bad UNC " + text + ": " + parsed.error());
    return parsed;
}

}  // namespace shelvix::smb
