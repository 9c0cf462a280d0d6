#pragma once
// The entries of one folder on a connected share.

#include <string>
#include <vector>

#include "common/async.h"
#include "common/expected.h"
#include "smb/smb_client.h"
#include "smb/smb_connection.h"

namespace shelvix::smb {

// The folder's entries in server order, without "." and ".."; "" (or "/") is
// the share's root, "/" and "\" both separate. Fails with the client's
// "diagnostic: message", or "not a directory" for a file; never half a
// listing.
Task<Expected<std::vector<DirEntry>, std::string>> list_dir(SmbConnection& connection, std::string folder);

}  // namespace shelvix::smb
