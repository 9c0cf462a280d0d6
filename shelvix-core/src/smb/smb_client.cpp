#include "smb/smb_client.h"

#include <utility>

namespace shelvix::smb {
namespace {

// Every SMB library answers with this until the SMB client lands.
SmbFailure not_supported() {
    return {SmbFailureKind::Other, "SMB libraries are not supported by this build yet"};
}

}  // namespace

Task<FileFetch> fetch_file(SmbLogin, std::string, std::string, FetchSinkPtr) {
    co_return FileFetch{fail(not_supported()), FetchStats{}};
}

Task<Expected<std::vector<DirEntry>, SmbFailure>> list_dir_pooled(SmbLogin, std::string, std::string) {
    co_return fail(not_supported());
}

SmbLogin clone_smb_settings(const SmbLogin& login) {
    return SmbLogin{login.host, login.user, login.password, login.domain};
}

}  // namespace shelvix::smb
