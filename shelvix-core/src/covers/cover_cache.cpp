#include "covers/cover_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "common/data_dir.h"
#include "common/posix_file.h"
#include "common/temp_file.h"
#include "covers/file_bytes.h"
#include "covers/image_decoder.h"

namespace shelvix::covers {
namespace {

namespace fs = std::filesystem;

// Gives the finished temporary file its name unless that name is taken.
bool link_unless_taken(const fs::path& temporary, const fs::path& target) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without that rename still refuse to link over a name.
    if (::link(temporary.c_str(), target.c_str()) != 0) return false;
    ::unlink(temporary.c_str());
    return true;
}

}  // namespace

fs::path covers_dir() {
    fs::path dir = app_data_dir() / "covers";
    std::error_code ignored;
    fs::create_directory(dir, ignored);
    return dir;
}

fs::path cached_cover_path(std::string_view key) { return covers_dir() / (sha256_hex(key) + ".jpg"); }

std::optional<Bytes> load_cached(std::string_view key) {
    auto bytes = read_regular_file(cached_cover_path(key));
    if (!bytes || bytes->empty()) return std::nullopt;
    return bytes;
}

void store_cached(std::string_view key, const Bytes& bytes) {
    // Only an image whose header reads: a cover.jpg that is a link to some
    // other file must not leave a copy of that file in our folder.
    if (bytes.empty() || !open_image(bytes)) return;
    const fs::path target = cached_cover_path(key);
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) return;  // the first cover stored for a key stays

    // A cut-short write leaves only a hidden temporary file, never a cover.
    auto temporary = create_exclusive_temp_file(target.parent_path(), "." + target.filename().string() + ".");
    if (!temporary) return;
    const bool written = write_all(temporary->fd.get(), bytes) && ::fsync(temporary->fd.get()) == 0;
    const bool closed = temporary->fd.close();
    if (!(written && closed && link_unless_taken(temporary->path, target))) ::unlink(temporary->path.c_str());
}

}  // namespace shelvix::covers
