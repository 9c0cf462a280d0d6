/*
 * Forwards the library side's two requests, a whole-file read and a folder listing, to the pooled
 * versions, whose results pass through unchanged.
 */
#include "smb/smb_client.h"

#include <utility>

#include "smb/pooled_listing.h"
#include "smb/whole_file_fetch.h"

namespace shelvix::smb {

Task<FileFetch> fetch_file(SmbLogin login, std::string share, std::string path, FetchSinkPtr sink,
                           std::uint64_t max_bytes) {
    co_return co_await pooled_fetch_file(std::move(login), std::move(share), std::move(path), std::move(sink),
                                         max_bytes);
}

Task<Expected<std::vector<DirEntry>, SmbFailure>> list_dir_pooled(SmbLogin login, std::string share,
                                                                  std::string folder) {
    co_return co_await pooled_list_dir(std::move(login), std::move(share), std::move(folder));
}

SmbLogin clone_smb_settings(const SmbLogin& login) {
    // Passed by position, password before domain, whereas PoolKey::make puts domain first; two
    // swapped strings would still compile.
    return SmbLogin{login.host, login.user, login.password, login.domain};
}

}  // namespace shelvix::smb
