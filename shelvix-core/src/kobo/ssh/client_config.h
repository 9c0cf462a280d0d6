#pragma once
// Where the user's SSH keys and OpenSSH client configuration are: the home
// folder, the default keys, and the identity files that ~/.ssh/config names
// for a reader's address. Only "Host", "Match" and "IdentityFile" are read;
// nothing there changes the user, the port or the address of a run.
//
// No credential path is ever taken relative to the current folder: without a
// home folder there are no default keys and no configuration, and an
// identity file that is not an absolute path (after "~" is expanded) is none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelvix::kobo::ssh {

// HOME when set to a UTF-8 text that is not empty, else USERPROFILE on the
// same terms, else the account's home folder; empty when there is none.
std::filesystem::path home_folder();

// <home>/.ssh/id_ed25519 whether or not it exists; empty without a home folder.
std::filesystem::path default_key_path();

// Of <home>/.ssh/id_ed25519, id_rsa and id_ecdsa, in this order, those that
// are regular files (links followed).
std::vector<std::filesystem::path> default_key_files();

// "~" is the home folder and "~/rest" lies under it; any other text is taken
// as it is. Empty when the result is not an absolute path.
std::filesystem::path expand_tilde(std::string_view text);

// The whole of <home>/.ssh/config; nothing without a home folder, or when the
// file cannot be read or is not UTF-8.
std::optional<std::string> read_ssh_config();

// The IdentityFile values that apply to the address, in file order and with
// repeats: lines before the first Host line apply to every address, a Host
// line applies when one of its plain patterns matches the whole address and
// none of its "!" patterns does ("*" and "?" wildcards, ASCII case ignored),
// and a Match line applies to no address, whatever it asks.
std::vector<std::string> config_identity_files(std::string_view config, std::string_view address);

// Whether the whole address matches the pattern ("*" any run, "?" one character).
bool host_pattern_matches(std::string_view pattern, std::string_view address);

}  // namespace shelvix::kobo::ssh
