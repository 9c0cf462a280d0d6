#include "kobo/open/open_path.h"

#include "kobo/open_command.h"

namespace shelvix::kobo::open {
namespace {

constexpr std::uint64_t kOpenAllowanceSecs = 10;

}  // namespace

Task<KoboOutcome> open_path(ssh::SshAuth auth, std::string ip, std::string path, std::string failure_prefix) {
    auto run = ssh::run_command(std::move(auth), std::move(ip), koreader_open_command(path), kOpenAllowanceSecs);
    const ssh::CommandOutput ran = co_await std::move(run);
    if (ran.code == 0) co_return Opened{std::move(path), ran.output};
    co_return Failed{std::move(failure_prefix) + ran.output, ran.code};
}

}  // namespace shelvix::kobo::open
