#pragma once
// The configured library: a local folder or a folder on an SMB share.

#include <string>
#include <variant>

#include "smb/smb_types.h"

namespace shelvix::db {

struct LocalLibrary {
    std::string dir;
};

struct SmbLibrary {
    std::string host;           // as configured; book locations and their checks use it byte for byte
    std::string share;
    std::string metadata_path;  // path of metadata.db inside the share
    std::string remote_dir;     // no "/" at either end; empty for the share's root
    smb::SmbLogin login;        // its host is a copy of the one above
    bool operator==(const SmbLibrary&) const = default;

    // Trims every leading and trailing "/" of the remote folder and nothing
    // else (blanks and backslashes stay); validates nothing: an empty host or
    // share fails later, in the SMB operations.
    static SmbLibrary make(std::string host, std::string share, std::string remote_dir,
                           std::string user, std::string password, std::string domain);
};

using LibrarySpec = std::variant<LocalLibrary, SmbLibrary>;

}  // namespace shelvix::db
