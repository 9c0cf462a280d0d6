#pragma once
// Opening a file of the reader in KOReader: one SSH run of the open command.

#include <string>

#include "common/async.h"
#include "kobo/outcome.h"
#include "kobo/ssh/command_runner.h"

namespace shelvix::kobo::open {

// Opened with the command's output when the run ends with 0; otherwise
// Failed with the failure prefix and the run's output, and its code. A path
// that is not a file below the reader's storage (kobo::is_storage_path) is
// refused before any run: "Not a book on the Kobo's storage: <path>", 1.
Task<KoboOutcome> open_path(ssh::SshAuth auth, std::string ip, std::string path,
                            std::string failure_prefix = "Failed to open on Kobo: ");

}  // namespace shelvix::kobo::open
