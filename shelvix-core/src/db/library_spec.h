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
    std::string host;
    std::string share;
    std::string remote_dir;     // no "/" at either end; empty for the share's root
    std::string metadata_path;  // path of metadata.db inside the share
    smb::SmbLogin login;

    // Trims every leading and trailing "/" of the remote folder; validates nothing.
    static SmbLibrary make(std::string host, std::string share, std::string remote_dir,
                           std::string user, std::string password, std::string domain);
};

using LibrarySpec = std::variant<LocalLibrary, SmbLibrary>;

}  // namespace shelvix::db
