#pragma once
// Share paths as the SMB client takes them: \\server\share[\path].

#include <string>
#include <string_view>

#include "common/expected.h"

namespace shelvix::smb {

// A parsed share path.
struct UncPath {
    std::string server;  // as configured, a ":port" included
    std::string share;
    std::string path;  // inside the share, "\"-separated, none at either end; empty for the share's root
    bool operator==(const UncPath&) const = default;
};

// \\host\share\path with every "/" of the path turned into "\" and the
// separators at its ends removed; \\host\share when nothing is left. Host and
// share go in unchanged.
std::string unc_text(std::string_view host, std::string_view share, std::string_view path);

// unc_text, parsed; a refused text fails with "bad UNC <text>: <reason>".
Expected<UncPath, std::string> unc_path(std::string_view host, std::string_view share, std::string_view path);

}  // namespace shelvix::smb
