/*
 * Joins the root of a library and a Calibre book path into one location, as a file path or an SMB
 * URL depending on the library's kind. An empty path gives an empty location, not the bare root,
 * which would pass for a book folder.
 */
#include "db/book_location.h"

namespace shelvix::db {
namespace {

bool is_already_located(std::string_view path) {
    for (std::string_view prefix : {"smb://", "http://", "https://", "/"}) {
        if (path.starts_with(prefix)) return true;
    }
    return false;
}

struct LocationBuilder {
    std::string_view calibre_path;

    // "/books//" and "A/B" give "/books/A/B".
    std::string operator()(const LocalLibrary& local) const {
        std::string_view folder = local.dir;
        while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
        if (folder.empty()) return std::string(calibre_path);
        std::string location(folder);
        location += '/';
        location += calibre_path;
        return location;
    }

    std::string operator()(const SmbLibrary& smb) const {
        std::string location = "smb://" + smb.host + "/" + smb.share + "/";
        if (!smb.remote_dir.empty()) location += smb.remote_dir + "/";
        location += calibre_path;
        return location;
    }
};

}  // namespace

std::string book_location(const LibrarySpec& library, std::string_view calibre_path) {
    if (calibre_path.empty()) return {};
    if (is_already_located(calibre_path)) return std::string(calibre_path);
    // The visit compiles only while LocationBuilder has an overload for each kind of library.
    return std::visit(LocationBuilder{calibre_path}, library);
}

}  // namespace shelvix::db
