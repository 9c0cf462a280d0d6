#pragma once
// A whole file from the library's share through the connection pool, with
// the retries that a busy or flaky server calls for, and its figures.

#include <cstdint>
#include <string>

#include "common/async.h"
#include "common/expected.h"
#include "smb/fetch_stats.h"
#include "smb/smb_client.h"
#include "smb/smb_connection.h"
#include "smb/smb_types.h"

namespace shelvix::smb {

// Up to three reads 1 s apart on a file held by someone else, then, after a
// transient failure, one read on a fresh connection. Only a connection that
// just read the file successfully, or refused it for its size, goes back to
// the pool. An empty file is NotFound "empty file", one above max_bytes
// TooLarge (read_file), neither tried again. The figures come back on every end; the sink, when given,
// gets each as soon as it is known.
Task<FileFetch> pooled_fetch_file(SmbLogin login, std::string share, std::string path, FetchSinkPtr sink,
                                  std::uint64_t max_bytes = kNoFetchLimit);

}  // namespace shelvix::smb
