/*
 * Builds an SMB library description from raw settings, deriving the database path from the trimmed
 * folder: "/books/calibre/" gives "books/calibre/metadata.db".
 */
#include "db/library_spec.h"

#include <string_view>

namespace shelvix::db {

SmbLibrary SmbLibrary::make(std::string host, std::string share, std::string remote_dir,
                            std::string user, std::string password, std::string domain) {
    std::string_view folder = remote_dir;
    while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);

    SmbLibrary library;
    library.remote_dir = std::string(folder);
    library.metadata_path =
        library.remote_dir.empty() ? "metadata.db" : library.remote_dir + "/metadata.db";
    // Copies the host, so it must come before the line below moves it away.
    library.login = smb::SmbLogin{host, std::move(user), std::move(password), std::move(domain)};
    library.host = std::move(host);
    library.share = std::move(share);
    return library;
}

}  // namespace shelvix::db
