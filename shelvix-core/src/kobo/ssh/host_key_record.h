#pragma once
// The readers' SSH host keys, pinned at the first connection to each address
// and kept in the core's data folder. The check never fails open: a key that
// differs from the one recorded for its address is refused, and so is every
// key while the record cannot be read, or while a first key cannot be kept.

#include <filesystem>
#include <string>

#include "common/expected.h"

namespace shelvix::kobo::ssh {

// A server's public host key: its algorithm name and the key data in base64,
// as an OpenSSH .pub file has them.
struct HostKey {
    std::string type;
    std::string data;
    bool operator==(const HostKey&) const = default;
};

struct HostKeyAccepted {
    bool first_contact = false;  // the key was recorded by this check
};

std::filesystem::path host_key_record_path();  // <data folder>/kobo_host_keys.json

// The verdict on the key that the reader at address presents, or why it is
// refused: a key that differs from the recorded one (the text begins "the
// Kobo's host key has changed: " and names the entry to remove), a record
// that cannot be read or understood (a corrupt record is not an empty one),
// or a first key that cannot be written down. Entries are kept by address,
// not by its spelling: "[::ffff:127.0.0.1]" is "127.0.0.1", and entries
// written under another spelling of the same address count as its own (two
// of them with different keys: every key of that address is refused). A
// first key that could not be written still stays pinned for the rest of
// the process, so a different key is refused even then. Concurrent checks,
// also of other processes, never lose each other's entries.
Expected<HostKeyAccepted, std::string> check_host_key(const std::string& address, const HostKey& key);

}  // namespace shelvix::kobo::ssh
