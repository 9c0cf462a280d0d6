#pragma once
// Private key files for the reader login: loading one without ever asking
// for a passphrase, its short name for failure texts, and which RSA
// signature algorithms a login offers, chosen from what the server announces.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The RSA signature algorithms a login tries for an RSA key, in order: the
// best one the server announced ("rsa-sha2-512", else "rsa-sha2-256", else
// "ssh-rsa"), or, when it announced none of them or nothing at all,
// "rsa-sha2-512" then "ssh-rsa".
std::vector<std::string> rsa_hash_candidates(const std::optional<std::vector<std::string>>& announced);

// The one signature algorithm a public-key attempt with this key may use:
// the RSA hash candidate for an RSA key, the key's own algorithm otherwise.
// Set for every attempt, so a choice made for an RSA key never shuts out
// the next key of another type.
std::string attempt_algorithm(ssh_key_struct* key, const std::string& rsa_hash);
// Sets that algorithm as the only one the session's next attempt may use.
void allow_only_attempt_algorithm(ssh_session_struct* session, ssh_key_struct* key, const std::string& rsa_hash);

}  // namespace shelvix::kobo::ssh
