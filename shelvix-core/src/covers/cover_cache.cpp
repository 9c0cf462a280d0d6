#include "covers/cover_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <system_error>

#include "common/data_dir.h"
#include "common/posix_file.h"
#include "common/temp_file.h"
#include "covers/file_bytes.h"
#include "covers/image_decoder.h"

namespace shelvix::covers {
namespace {

namespace fs = std::filesystem;

// OpenSSL frees its state when the process exits, even under a cover lookup's
// detached thread that is still hashing: that thread then fails, crashes or
// frees memory twice, and one that is just ending leaks its error queue. The
// exit reclaims the memory anyway. Asked for at load time, before anything
// else in the process can start OpenSSL with the clean-up.
const bool openssl_started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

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

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!openssl_started ||
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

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
