/*
 * Finds what the user's SSH setup holds on disk: the home folder, the key files under its .ssh
 * folder and the identity files that the configuration names for an address. The default keys and
 * the configuration are both looked up under ssh_folder, and an empty path passes down from there
 * as "none". The configuration takes two steps: read_ssh_config returns the text, and
 * config_identity_files goes through it line by line. Its values come back as written, "~"
 * included; expand_tilde turns such a text into a path. Nothing is cached, so a changed
 * environment or file shows at the next call.
 */
#include "kobo/ssh/client_config.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ascii.h"
#include "common/posix_file.h"
#include "common/utf8.h"

namespace shelvix::kobo::ssh {
namespace {

namespace fs = std::filesystem;

// A configuration of a few hundred lines stays far below this.
constexpr std::uint64_t kConfigLimit = 1 << 20;

// The order counts: default_key_path takes the first name, and default_key_files reports in this
// order.
constexpr const char* kDefaultKeyNames[] = {"id_ed25519", "id_rsa", "id_ecdsa"};

// Copied at once, since the pointer from getenv may not outlast a later change of the environment.
std::optional<std::string> usable_variable(const char* name) {
    const char* value = ::getenv(name);
    if (!value || !*value || !utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

// The entry's strings lie in the buffer, so the folder is copied out by the return. A failed
// lookup, also one whose entry outgrows the buffer, gives an empty text.
std::string account_home() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return "";
    }
    return found->pw_dir;
}

// Joining ".ssh" to an empty home would give a path relative to the current folder, hence the
// test.
fs::path ssh_folder() {
    const fs::path home = home_folder();
    return home.empty() ? fs::path() : home / ".ssh";
}

// The line's keyword and the text after the first white space or "=".
struct Line {
    // Both parts are views into the line given to split_line and last no longer than its text.
    std::string_view keyword;
    // May still begin with "=": "IdentityFile = k" leaves "= k", which value_of cleans up.
    std::string_view rest;
};

// The first separator ends the keyword; without one the whole line is the keyword and the rest is
// empty.
Line split_line(std::string_view line) {
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == '=') return {line.substr(0, at), line.substr(at + 1)};
        if (const std::size_t white = utf8::leading_white_space(line.substr(at))) {
            return {line.substr(0, at), line.substr(at + white)};
        }
        ++at;
    }
    return {line, {}};
}

// Turns `= "~/my key"` into `~/my key`. One pair of equal quotes is taken off; the size test keeps
// a lone quote from counting as both ends.
std::string_view value_of(std::string_view rest) {
    std::string_view value = utf8::trim(rest);
    if (!value.empty() && value.front() == '=') value = utf8::trim(value.substr(1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// A matching "!" pattern decides at once, wherever it stands: "* !kobo" refuses "kobo". A line of
// nothing but "!" patterns applies to no address, since only a plain match sets positive.
bool host_line_applies(std::string_view value, std::string_view address) {
    bool positive = false;
    for (std::string_view pattern : utf8::split_at_white_space(value)) {
        if (!pattern.empty() && pattern.front() == '!') {
            if (host_pattern_matches(pattern.substr(1), address)) return false;
        } else if (host_pattern_matches(pattern, address)) {
            positive = true;
        }
    }
    return positive;
}

}  // namespace

fs::path home_folder() {
    if (auto home = usable_variable("HOME")) return *home;
    if (auto profile = usable_variable("USERPROFILE")) return *profile;
    return account_home();
}

fs::path default_key_path() {
    const fs::path folder = ssh_folder();
    return folder.empty() ? fs::path() : folder / kDefaultKeyNames[0];
}

std::vector<fs::path> default_key_files() {
    std::vector<fs::path> found;
    const fs::path folder = ssh_folder();
    if (folder.empty()) return found;
    for (const char* name : kDefaultKeyNames) {
        struct stat info {};
        const fs::path path = folder / name;
        // A name whose stat fails is left out without an error, like a folder of that name.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) found.push_back(path);
    }
    return found;
}

fs::path expand_tilde(std::string_view text) {
    fs::path path;
    if (text == "~") {
        path = home_folder();
    } else if (text.starts_with("~/")) {
        const fs::path home = home_folder();
        // The slash goes too: joined to the home folder, a text that begins with "/" would replace
        // it.
        if (!home.empty()) path = home / text.substr(2);
    } else {
        path = fs::path(text);
    }
    // This also catches a relative home folder, and "~name/key", which is not expanded and so
    // stays relative.
    return path.is_absolute() ? path : fs::path();
}

std::optional<std::string> read_ssh_config() {
    const fs::path folder = ssh_folder();
    if (folder.empty()) return std::nullopt;
    auto file = open_regular_file(folder / "config");
    if (!file) return std::nullopt;
    auto bytes = read_to_end(file->fd.get(), file->size, kConfigLimit);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

// The flag holds from one Host or Match line to the next, and each of them sets it afresh. With
// "IdentityFile a", "Host kobo", "IdentityFile b", "Match all", "IdentityFile c", the address
// "kobo" gets a and b, any other address only a.
std::vector<std::string> config_identity_files(std::string_view config, std::string_view address) {
    std::vector<std::string> files;
    bool applies = true;
    while (!config.empty()) {
        const std::size_t end = config.find('\n');
        const std::string_view raw = config.substr(0, end);
        // The last line may lack its line feed; npos + 1 would wrap to 0 and the loop would never
        // end.
        config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);

        const std::string_view line = utf8::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const Line parts = split_line(line);
        const std::string keyword = ascii::lowered(parts.keyword);
        if (keyword == "host") {
            applies = host_line_applies(value_of(parts.rest), address);
        } else if (keyword == "match") {
            applies = false;
        } else if (keyword == "identityfile") {
            const std::string_view value = value_of(parts.rest);
            if (applies && !value.empty()) files.emplace_back(value);
        }
    }
    return files;
}

// On a mismatch the last "*" takes one more character and the match resumes behind it. For "k*o"
// and "kobo" the "*" first takes nothing and "o" matches too early; it then grows to "ob", and the
// final "o" fits. Earlier stars need no second try, as the last one can take up whatever they
// would.
bool host_pattern_matches(std::string_view pattern, std::string_view address) {
    std::size_t p = 0;
    std::size_t a = 0;
    std::size_t star = std::string_view::npos;  // the last "*" seen in the pattern
    std::size_t star_a = 0;                     // where in the address that "*" stopped
    while (a < address.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || ascii::lower(pattern[p]) == ascii::lower(address[a]))) {
            ++p;
            ++a;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_a = a;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            a = ++star_a;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the address used up, only stars may remain in the pattern, so an empty address matches
    // just an empty pattern or a run of "*".
    return p == pattern.size();
}

}  // namespace shelvix::kobo::ssh
