#include "kobo/open/list_books.h"

#include <algorithm>
#include <string_view>

#include "kobo/open_command.h"
#include "kobo/storage_path.h"

namespace shelvix::kobo::open {
namespace {

constexpr std::uint64_t kListAllowanceSecs = 30;
constexpr std::string_view kStartScriptMark = "koreader";
// A run whose output was cut may still have ended with 0: its failure needs a code that says so.
constexpr std::int32_t kListCut = 1;

// NUL-terminated records; a last one without its NUL was cut off and is
// no name.
std::vector<std::string_view> records_of(std::string_view output) {
    std::vector<std::string_view> records;
    for (std::size_t end = output.find('\0'); end != std::string_view::npos; end = output.find('\0')) {
        records.push_back(output.substr(0, end));
        output.remove_prefix(end + 1);
    }
    return records;
}

// For a failure's text: one name a line, as a person reads them.
std::string shown(std::string output) {
    std::ranges::replace(output, '\0', '\n');
    return output;
}

ListFailure failure_of(const ssh::CommandOutput& ran, std::int32_t code) {
    return ListFailure{"Failed to list books on Kobo: " + shown(ran.output), code};
}

}  // namespace

std::string list_books_command() {
    // The test as the open command picks its start script.
    return std::string("{ [ -x ") + kKoreaderStartScript + " ] || [ -x " + kKoreaderOtherStartScript +
           " ]; } && printf '" + std::string(kStartScriptMark) +
           "\\0'; find /mnt/onboard -type f \\( -name \"*.kepub.epub\" -o -name \"*.epub\" \\) "
           "-not -path \"*/.kobo/*\" -not -name \"._*\" -print0";
}

Expected<ReaderListing, ListFailure> listing_result(const ssh::CommandOutput& ran) {
    // A refused host key names the record to mend: passed on as it is.
    if (ran.host_key_refused) return fail(ListFailure{ran.output, ran.code});
    if (ran.output_cut) return fail(failure_of(ran, ran.code != 0 ? ran.code : kListCut));
    const bool printed_books =
        ran.output.find("/mnt/onboard/") != std::string::npos && ran.output.find(".epub") != std::string::npos;
    const bool whole = ran.code == 0 || (ran.code == 1 && printed_books);
    if (!whole) return fail(failure_of(ran, ran.code));

    ReaderListing listing;
    std::vector<std::string_view> records = records_of(ran.output);
    if (!records.empty() && records.front() == kStartScriptMark) {
        listing.start_script = true;
        records.erase(records.begin());
    }
    for (const std::string_view record : records) {
        if (is_storage_path(record)) listing.paths.emplace_back(record);
    }
    // std::string compares as unsigned bytes: the order of sort in the C locale.
    std::ranges::sort(listing.paths);
    return listing;
}

Task<Expected<ReaderListing, ListFailure>> list_books(std::string ip, ssh::SshAuth auth) {
    auto run = ssh::run_commands(std::move(auth), std::move(ip), {list_books_command()}, kListAllowanceSecs,
                                 kListingOutputBytes);
    const ssh::CommandOutput ran = co_await std::move(run);
    co_return listing_result(ran);
}

}  // namespace shelvix::kobo::open
