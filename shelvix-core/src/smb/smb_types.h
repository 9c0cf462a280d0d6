#pragma once
// What the library side knows of an SMB server: how to log in, and how an
// operation on it failed.

#include <string>

namespace shelvix::smb {

// Connection settings of one SMB library; every text may be empty.
struct SmbLogin {
    std::string host;
    std::string user;
    std::string password;
    std::string domain;
};

enum class SmbFailureKind {
    Auth,         // the server refused the credentials
    NotFound,     // share, folder or file missing
    Unreachable,  // server or share not reached, and anything not recognised otherwise
    Sharing,      // the file is locked by another user
    Other,        // a failure outside these kinds
    Io,           // a local input/output failure while handling the data
};

struct SmbFailure {
    SmbFailureKind kind;
    std::string text;
};

}  // namespace shelvix::smb
