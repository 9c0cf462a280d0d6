#pragma once
// The reader a copy talks to: every remote step is one run on it.

#include <cstdint>
#include <string>
#include <vector>

#include "common/async.h"
#include "common/expected.h"
#include "kobo/ssh/command_runner.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

// Where the reader's shell is and who logs in; every run of a copy uses both.
struct ReaderLink {
    std::string ip;
    ssh::SshAuth auth;

    Task<ssh::CommandOutput> run(std::vector<std::string> commands, std::uint64_t timeout_secs) const;
    Task<ssh::CommandOutput> run(std::string command, std::uint64_t timeout_secs) const;

    // A run of a copy's step: one that ended at the host-key check stops the
    // copy with the runner's whole text, whichever step it was.
    Task<Expected<ssh::CommandOutput, SyncError>> step(std::vector<std::string> commands,
                                                       std::uint64_t timeout_secs) const;
    Task<Expected<ssh::CommandOutput, SyncError>> step(std::string command, std::uint64_t timeout_secs) const;
};

}  // namespace shelvix::kobo::sync
