#pragma once
// Book locations on a share: "smb://host/share/rest".

#include <optional>
#include <string>
#include <string_view>

namespace shelvix::smb {

struct SmbUrl {
    std::string host;   // may be empty; a ":port" stays part of it
    std::string share;  // may be empty
    std::string rest;   // the path inside the share, further "/" included; may be empty
    bool operator==(const SmbUrl&) const = default;
};

// Nothing unless the text begins with exactly "smb://" (lower case) and has a
// "/" after the host. The pieces are taken as written: nothing is decoded,
// trimmed or case-folded.
std::optional<SmbUrl> parse_smb_url(std::string_view url);

}  // namespace shelvix::smb
