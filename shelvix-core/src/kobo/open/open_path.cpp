#include "kobo/open/open_path.h"

#include "kobo/open_command.h"
#include "kobo/storage_path.h"

namespace shelvix::kobo::open {
namespace {

constexpr std::uint64_t kOpenAllowanceSecs = 10;
constexpr std::int32_t kNotOnStorage = 1;

}  // namespace

Task<KoboOutcome> open_path(ssh::SshAuth auth, std::string ip, std::string path, std::string failure_prefix) {
    // The path may come from a kept list or a caller's request: KOReader
    // opens whatever it is given, /etc/shadow as well.
    if (!is_storage_path(path)) co_return Failed{"Not a book on the Kobo's storage: " + path, kNotOnStorage};
    auto run = ssh::run_command(std::move(auth), std::move(ip), koreader_open_command(path), kOpenAllowanceSecs);
    const ssh::CommandOutput ran = co_await std::move(run);
    if (ran.code == 0) co_return Opened{std::move(path), ran.output};
    co_return Failed{std::move(failure_prefix) + ran.output, ran.code};
}

}  // namespace shelvix::kobo::open
