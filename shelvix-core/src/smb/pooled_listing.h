#pragma once
// A folder's listing through the connection pool, as the library side asks
// for it.

#include <string>
#include <vector>

#include "common/async.h"
#include "common/expected.h"
#include "smb/smb_client.h"
#include "smb/smb_types.h"

namespace shelvix::smb {

// The folder's entries without "." and "..", in server order. After a
// transient failure, one more listing on a fresh connection; only a
// connection whose listing succeeded goes back to the pool.
Task<Expected<std::vector<DirEntry>, SmbFailure>> pooled_list_dir(SmbLogin login, std::string share,
                                                                  std::string folder);

}  // namespace shelvix::smb
