#pragma once
// The EPUB files on the reader, listed with one find over SSH.

#include <string>
#include <vector>

#include "common/async.h"
#include "common/expected.h"
#include "kobo/ssh/command_runner.h"

namespace shelvix::kobo::open {

inline constexpr const char* kListBooksCommand =
    "find /mnt/onboard -type f \\( -name \"*.kepub.epub\" -o -name \"*.epub\" \\) -not -path \"*/.kobo/*\" "
    "-not -name \"._*\" | sort";

struct ListFailure {
    std::string message;  // "Failed to list books on Kobo: <output>"
    std::int32_t code = 0;
    bool operator==(const ListFailure&) const = default;
};

// The listed paths in the reader's order. Taken when the run ends with 0,
// and also when it printed paths under /mnt/onboard/ ending in .epub (a find
// that met an unreadable folder still lists the rest).
Task<Expected<std::vector<std::string>, ListFailure>> list_books(std::string ip, ssh::SshAuth auth);

// What a listing run gave: its paths (trimmed lines that begin with "/"),
// or the failure.
Expected<std::vector<std::string>, ListFailure> listing_result(const ssh::CommandOutput& ran);

}  // namespace shelvix::kobo::open
