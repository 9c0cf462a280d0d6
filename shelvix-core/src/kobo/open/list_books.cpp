#include "kobo/open/list_books.h"

#include "common/utf8.h"

namespace shelvix::kobo::open {
namespace {

constexpr std::uint64_t kListAllowanceSecs = 30;

std::vector<std::string> listed_paths(const std::string& output) {
    std::vector<std::string> paths;
    for (std::string& line : utf8::trimmed_lines(output)) {
        if (line.front() == '/') paths.push_back(std::move(line));
    }
    return paths;
}

}  // namespace

Expected<std::vector<std::string>, ListFailure> listing_result(const ssh::CommandOutput& ran) {
    const bool printed_books =
        ran.output.find("/mnt/onboard/") != std::string::npos && ran.output.find(".epub") != std::string::npos;
    if (ran.code != 0 && !printed_books) return fail(ListFailure{"Failed to list books on Kobo: " + ran.output, ran.code});
    return listed_paths(ran.output);
}

Task<Expected<std::vector<std::string>, ListFailure>> list_books(std::string ip, ssh::SshAuth auth) {
    auto run = ssh::run_command(std::move(auth), std::move(ip), kListBooksCommand, kListAllowanceSecs);
    const ssh::CommandOutput ran = co_await std::move(run);
    co_return listing_result(ran);
}

}  // namespace shelvix::kobo::open
