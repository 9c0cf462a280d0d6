#pragma once
// What the library side uses of the SMB client: reading a whole file and
// listing a folder on a share, through the process-wide connection pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/async.h"
#include "common/bytes.h"
#include "common/expected.h"
#include "smb/fetch_stats.h"
#include "smb/smb_types.h"

namespace shelvix::smb {

struct FileFetch {
    Expected<Bytes, SmbFailure> outcome;
    FetchStats figures;                  // a copy of this fetch's measurements
    std::optional<FileVersion> version = std::nullopt;  // with the bytes: the file as the read's open found it
};

// The whole file at path inside the share. A file of 0 bytes is NotFound
// "empty file"; one larger than max_bytes is TooLarge "unusable size {}",
// told from its size at the open before any byte is read, or from its size
// once read when it grew meanwhile. Fills the sink, when given, as it goes.
Task<FileFetch> fetch_file(SmbLogin login, std::string share, std::string path, FetchSinkPtr sink,
                           std::uint64_t max_bytes = kNoFetchLimit);

struct DirEntry {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // whole seconds since 1970
    bool is_dir = false;
};

// The folder's entries in server order, without "." and ".."; "" is the share's root.
Task<Expected<std::vector<DirEntry>, SmbFailure>> list_dir_pooled(SmbLogin login, std::string share,
                                                                  std::string folder);

// An independent copy of the four settings, owned by the caller.
SmbLogin clone_smb_settings(const SmbLogin& login);

}  // namespace shelvix::smb
