#pragma once
// What the library side knows of an SMB server: how to log in, and how an
// operation on it failed.

#include <cstdint>
#include <string>

namespace shelvix::smb {

// Connection settings of one SMB library; every text may be empty, and the
// host keeps a ":port" as the user typed it. Deliberately not printable: the
// password must never reach a log line or an error text.
struct SmbLogin {
    std::string host;
    std::string user;
    std::string password;
    std::string domain;
    bool operator==(const SmbLogin&) const = default;
};

enum class SmbFailureKind {
    Auth = 0,         // the server refused the login or denied access
    NotFound = 1,     // share, folder or file missing, or the file is empty
    Unreachable = 2,  // server or share not reached, and anything not recognised otherwise
    Sharing = 3,      // the file is locked by another user
    Other = 4,        // a failure outside these kinds
    Io = 5,           // a local input/output failure while handling the data
    TooLarge = 6,     // the file is larger than the fetch may read; nothing of it was read
};

// The fetch's limit on a file's size when it has none.
inline constexpr std::uint64_t kNoFetchLimit = UINT64_MAX;

// Which version of a file some bytes are: its size and last write time as
// the open that read them found them.
struct FileVersion {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // whole seconds since 1970, as a folder listing gives it
    bool operator==(const FileVersion&) const = default;
};

struct SmbFailure {
    SmbFailureKind kind;
    std::string text;  // the failure text exactly as it came
    bool operator==(const SmbFailure&) const = default;
};

}  // namespace shelvix::smb
