/*
 * Turns a private key file into a libssh key that frees itself, and ties a login attempt to the
 * algorithms of the key it offers. Loading goes through a size-limited read, a text check and the
 * libssh import, and a failure at any of these steps gives the same null result. For an attempt,
 * allow_only_attempt_algorithms gets the list from attempt_algorithms and sets it on the session.
 */
#include "kobo/ssh/key_file.h"

#include <libssh/libssh.h>

#include "common/posix_file.h"
#include "common/utf8.h"

namespace shelvix::kobo::ssh {
namespace {

// A private key file is a few KiB; anything far larger is not one.
constexpr std::uint64_t kKeyFileLimit = 1 << 20;

// Asked for a passphrase, the answer is always no: without it OpenSSL would
// prompt on the terminal and wait.
int refuse_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

}  // namespace

PrivateKey load_private_key(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return nullptr;
    auto bytes = read_to_end(file->fd.get(), file->size, kKeyFileLimit);
    if (!bytes) return nullptr;
    const std::string text(bytes->begin(), bytes->end());
    // The import takes a C string, so a NUL inside the file would silently cut the text short
    // there.
    if (!utf8::is_valid(text) || text.find('\0') != std::string::npos) return nullptr;
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, refuse_passphrase, nullptr, &key) != SSH_OK || !key) {
        return nullptr;
    }
    // No smart pointer owns the key yet, so this early return has to free it.
    if (!ssh_key_is_private(key)) {
        ssh_key_free(key);
        return nullptr;
    }
    return PrivateKey(key, ssh_key_free);
}

std::string path_display(const std::filesystem::path& path) {
    std::filesystem::path last = path.filename();
    // The path "/" has an empty last component too, but no relative part, so it is shown whole
    // below.
    if (last.empty() && path.has_relative_path()) last = path.parent_path().filename();  // "dir/" names dir
    const std::string name = last.string();
    if (!name.empty() && name != "." && name != "..") return utf8::sanitize(name);
    return utf8::sanitize(path.string());
}

std::string attempt_algorithms(ssh_key key) {
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_RSA:
        return "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
    case SSH_KEYTYPE_RSA_CERT01:
        return "rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256-cert-v01@openssh.com,ssh-rsa-cert-v01@openssh.com";
    default: {
        const char* name = ssh_key_type_to_char(ssh_key_type(key));
        return name ? name : "";
    }
    }
}

void allow_only_attempt_algorithms(ssh_session session, ssh_key key) {
    const std::string algorithms = attempt_algorithms(key);
    // A key type without a name leaves the session's list as it was.
    if (!algorithms.empty()) ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, algorithms.c_str());
}

}  // namespace shelvix::kobo::ssh
