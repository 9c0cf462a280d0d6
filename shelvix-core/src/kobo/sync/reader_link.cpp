/*
 * Forwards commands to the SSH runner with this reader's address and login. The step calls add one
 * check: a refused host key becomes an error, while other results, failing exit codes included, go
 * back to the caller as output.
 */
#include "kobo/sync/reader_link.h"

namespace shelvix::kobo::sync {

Task<ssh::CommandOutput> ReaderLink::run(std::vector<std::string> commands, std::uint64_t timeout_secs) const {
    return ssh::run_commands(auth, ip, std::move(commands), timeout_secs);
}

Task<ssh::CommandOutput> ReaderLink::run(std::string command, std::uint64_t timeout_secs) const {
    return ssh::run_command(auth, ip, std::move(command), timeout_secs);
}

Task<Expected<ssh::CommandOutput, SyncError>> ReaderLink::step(std::vector<std::string> commands,
                                                               std::uint64_t timeout_secs) const {
    auto running = run(std::move(commands), timeout_secs);
    ssh::CommandOutput ran = co_await std::move(running);
    // Callers still have to look at the exit code of what is returned below.
    if (ran.host_key_refused) co_return fail(SyncError::host_key_refused(std::move(ran.output)));
    co_return ran;
}

// Wraps the single command in a list so that both overloads share the host-key check.
Task<Expected<ssh::CommandOutput, SyncError>> ReaderLink::step(std::string command, std::uint64_t timeout_secs) const {
    std::vector<std::string> commands;
    commands.push_back(std::move(command));
    return step(std::move(commands), timeout_secs);
}

}  // namespace shelvix::kobo::sync
