#include "kobo/sync/reader_link.h"

namespace shelvix::kobo::sync {

Task<ssh::CommandOutput> ReaderLink::run(std::vector<std::string> commands, std::uint64_t timeout_secs) const {
    return ssh::run_commands(auth, ip, std::move(commands), timeout_secs);
}

Task<ssh::CommandOutput> ReaderLink::run(std::string command, std::uint64_t timeout_secs) const {
    return ssh::run_command(auth, ip, std::move(command), timeout_secs);
}

}  // namespace shelvix::kobo::sync
