#pragma once
// Private key files for the reader login: loading one without ever asking
// for a passphrase, its short name for failure texts, and which RSA
// signature algorithms an attempt with it may use.

#include <filesystem>
#include <memory>
#include <string>

struct ssh_key_struct;
struct ssh_session_struct;

namespace shelvix::kobo::ssh {

using PrivateKey = std::shared_ptr<ssh_key_struct>;

// The key in the file (OpenSSH, PEM PKCS#1, SEC1 or PKCS#8 forms), or nothing
// when the file cannot be read, is not UTF-8 text, holds no private key or
// needs a passphrase: none is ever asked for, so nothing waits on a prompt.
PrivateKey load_private_key(const std::filesystem::path& path);

// The last plain component of the path (id_rsa), else the whole path.
std::string path_display(const std::filesystem::path& path);

// The signature algorithms a public-key attempt with this key may use. For an
// RSA key all three RSA hashes: libssh then signs with the best one the server
// announced (rsa-sha2-512, else rsa-sha2-256), or with ssh-rsa when it
// announced none, so one attempt per key is enough. Any other key has its own
// algorithm alone. Set for every attempt, so a choice made for one key never
// shuts out the next key of another type.
std::string attempt_algorithms(ssh_key_struct* key);
// Sets them as the only ones the session's next attempt may use.
void allow_only_attempt_algorithms(ssh_session_struct* session, ssh_key_struct* key);

}  // namespace shelvix::kobo::ssh
