#include "kobo/open/resolve_book.h"

#include <algorithm>
#include <tuple>

#include "common/ascii.h"
#include "common/utf8.h"
#include "kobo/book_matching.h"
#include "kobo/open/book_size.h"
#include "kobo/open/list_books.h"
#include "kobo/reader_index.h"
#include "kobo/reader_naming.h"
#include "kobo/shell_quote.h"
#include "kobo/sync/reader_replies.h"

namespace shelvix::kobo::open {
namespace {

constexpr std::uint64_t kWakeSecs = 5;
constexpr std::uint64_t kCheckSecs = 6;
constexpr std::int32_t kNotAwake = 7;
constexpr std::int32_t kNothingListed = 1;

struct Names {
    std::string title;
    std::string author;
    std::string author_key;  // for the message of a missing book
    std::string expected_path;
};

Names names_of(const std::string& title, const std::string& author, const std::optional<sync::BookNames>& book) {
    Names names;
    names.title = std::string(utf8::trim(title));
    names.author = std::string(utf8::trim(author));
    names.author_key = author_surname(names.author);
    if (names.author_key.empty()) names.author_key = names.author;
    // The path a copy of the book takes, so that a copied book is found
    // here. From the library's own names when there are any: the request's
    // author is the sort form from one window and the name from another,
    // and turning either around misses the folder the copy named.
    names.expected_path = book ? sync::library_target(*book) : expected_path(names.title, names.author);
    return names;
}

Task<LibraryFacts> facts_of(std::optional<LibraryBook> library_book) {
    if (!library_book) co_return LibraryFacts{};
    auto read = read_library_facts(std::move(library_book->library), library_book->book_id);
    co_return co_await std::move(read);
}

Found found_at_expected_path(const std::string& path) {
    Found found{path, true, 1, {}};
    if (auto candidate = parse_book_path(path)) found.candidates.push_back(std::move(*candidate));
    return found;
}

Found found_from(MatchResult result) {
    return Found{std::move(result.auto_path), result.author_matched, result.books_checked,
                 std::move(result.candidates)};
}

// One run that tests every candidate's file: a list kept from an earlier
// look-up may name files that are gone since.
std::string candidates_check_command(const std::vector<MatchCandidate>& candidates) {
    std::string command;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        command += "[ -f " + shell_word(candidates[i].path) + " ] && printf 'present %s\\n' " + std::to_string(i) + "; ";
    }
    return command + "true";
}

// A refused host key ends the look-up wherever it comes: whatever that
// reader says is not to be believed, and its text names the record to mend.
std::optional<LookupFailed> host_key_failure(const ssh::CommandOutput& ran) {
    if (ran.host_key_refused) return LookupFailed{ran.output, ran.code};
    return std::nullopt;
}

// Whether every candidate's file is there, or the refusal of the reader's host key.
Task<Expected<bool, LookupFailed>> all_on_reader(const ssh::SshAuth& auth, const std::string& ip,
                                                 const std::vector<MatchCandidate>& candidates) {
    auto run = ssh::run_command(auth, ip, candidates_check_command(candidates), kCheckSecs);
    const ssh::CommandOutput ran = co_await std::move(run);
    if (auto refused = host_key_failure(ran)) co_return fail(std::move(*refused));
    if (ran.code != 0) co_return false;
    std::size_t present = 0;
    for (const std::string& line : utf8::trimmed_lines(ran.output)) {
        if (line == "present " + std::to_string(present)) ++present;
    }
    co_return present == candidates.size();
}

LookupFailed nothing_listed() {
    return LookupFailed{"No books found on Kobo (find returned empty) \u2014 is /mnt/onboard mounted?", kNothingListed};
}

std::string missing_message(const Names& names, std::uint64_t books_checked) {
    const std::string relative = names.expected_path.starts_with(kReaderStorage)
                                     ? names.expected_path.substr(kReaderStorage.size())
                                     : names.expected_path;
    return "No match for \"" + names.title + "\" by " + names.author_key + " on the Kobo \u2014 " +
           std::to_string(books_checked) + " books checked, none with this title.\nExpected: " + relative +
           "\nCheck the Calibre Kobo template or re-sync Kobo.";
}

Missing missing(const Names& names, std::uint64_t books_checked, std::int64_t epub_size) {
    return Missing{missing_message(names, books_checked), names.expected_path, epub_size, books_checked};
}

}  // namespace

std::optional<LookupFailed> wake_failure(const ssh::CommandOutput& ran, const std::string& ip) {
    if (auto refused = host_key_failure(ran)) return refused;
    if (ran.code == ssh::kLoginFailed) return LookupFailed{ran.output, ran.code};
    if (ran.code == 0 && ascii::lowered(ran.output).find("ok") != std::string::npos) return std::nullopt;
    const std::int32_t code = ran.code == 0 ? kNotAwake : ran.code;
    const std::string asleep = "Kobo is sleeping or unreachable at " + ip + " \u2014 press power button to wake";
    if (utf8::trim(ran.output).empty()) return LookupFailed{asleep + ", then try again.", code};
    if (ran.output.find("sleeping") != std::string::npos) return LookupFailed{ran.output, code};
    return LookupFailed{asleep + ".\n" + ran.output, code};
}

std::string exists_check_command(const std::string& path) {
    const std::string word = shell_word(path);
    return "if [ -f " + word + " ]; then printf 'exists:%s\\n' " + word + "; else printf 'missing\\n'; fi";
}

bool exists_check_found(const std::string& output) {
    return std::ranges::any_of(sync::reader_lines(output),
                               [](std::string_view line) { return line.starts_with("exists:"); });
}

Task<Resolution> resolve_book(ssh::SshAuth auth, std::string ip, std::string title, std::string author,
                              std::optional<LibraryBook> library_book) {
    // The library is read while the reader wakes: its names give the
    // expected path, and the same read the size of a missing book.
    using namespace asio::experimental::awaitable_operators;
    auto wake = ssh::run_command(auth, ip, "echo ok", kWakeSecs);
    auto library = facts_of(std::move(library_book));
    auto both = std::move(wake) && std::move(library);
    std::tuple<ssh::CommandOutput, LibraryFacts> answers = co_await std::move(both);
    const ssh::CommandOutput& woken = std::get<0>(answers);
    const LibraryFacts& facts = std::get<1>(answers);
    if (auto failed = wake_failure(woken, ip)) co_return *failed;

    const Names names = names_of(title, author, facts.names);
    auto check = ssh::run_command(auth, ip, exists_check_command(names.expected_path), kCheckSecs);
    const ssh::CommandOutput checked = co_await std::move(check);
    if (auto refused = host_key_failure(checked)) co_return *refused;
    if (exists_check_found(checked.output)) co_return found_at_expected_path(names.expected_path);

    // The kept list first; the reader is listed when there is none, and again
    // when nothing in it matches or a match from it is gone from the reader.
    std::optional<std::vector<std::string>> listed = read_index(ip);
    const bool from_file = listed.has_value();
    if (!listed) {
        auto list = list_books(ip, auth);
        auto taken = co_await std::move(list);
        if (!taken) co_return LookupFailed{taken.error().message, taken.error().code};
        if (taken->paths.empty()) {
            // A storage with KOReader on it and no book yet: the first copy is offered.
            if (!taken->start_script) co_return nothing_listed();
            co_return missing(names, 0, facts.epub_size);
        }
        write_index(ip, taken->paths);
        listed = std::move(taken->paths);
    }
    MatchResult matched = match_books(*listed, names.title, names.author);
    // A list just taken from the reader is not taken again.
    bool list_again = false;
    if (from_file) {
        list_again = matched.candidates.empty();
        if (!list_again) {
            auto confirm = all_on_reader(auth, ip, matched.candidates);
            auto confirmed = co_await std::move(confirm);
            if (!confirmed) co_return confirmed.error();
            list_again = !*confirmed;
        }
    }
    if (list_again) {
        auto list = list_books(ip, auth);
        auto taken = co_await std::move(list);
        if (!taken) co_return LookupFailed{taken.error().message, taken.error().code};
        if (!taken->paths.empty()) {
            write_index(ip, taken->paths);
            matched = match_books(taken->paths, names.title, names.author);
        } else if (!taken->start_script) {
            // Nothing listed and no KOReader: the storage is not there now,
            // whatever the kept list said.
            co_return nothing_listed();
        } else if (!matched.candidates.empty()) {
            // The kept list's match is gone and the reader lists nothing now.
            matched.candidates.clear();
            matched.auto_path.reset();
        }
    }
    if (!matched.candidates.empty()) co_return found_from(std::move(matched));
    co_return missing(names, matched.books_checked, facts.epub_size);
}

}  // namespace shelvix::kobo::open
