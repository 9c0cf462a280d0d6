#include "library_config.h"

#include <optional>
#include <utility>

namespace shelvix::ffi {
namespace {

std::optional<std::string> text_key(const Json& config, std::string_view key) {
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find(key);
    if (found == config.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}


// The keys whose texts reach file names, host names and logins, where a NUL
// would end the text early: "<library>/metadata.db\u0000" would open that
// file as the library. The password is handed over whole and is not checked.
constexpr std::string_view kNulFreeKeys[] = {"local_dir", "host", "share", "remote_dir", "user", "domain"};

constexpr std::size_t kMinPasswordInHost = 4;

}  // namespace

Expected<db::LibrarySpec, std::string> library_config(const Json& config) {
    for (const std::string_view key : kNulFreeKeys) {
        if (text_key(config, key).value_or("").find('\0') != std::string::npos) {
            return fail("bad config: \"" + std::string(key) + "\" holds a NUL character");
        }
    }
    if (text_key(config, "source") == "local") {
        std::string dir = text_or_empty(config, "local_dir");
        if (dir.empty()) return fail(std::string("not configured: no local library folder"));
        return db::LibrarySpec(db::LocalLibrary{std::move(dir)});
    }
    // The host is quoted in every message about the server (and in each
    // book's location): a login written into it, "user:pass@nas", or the
    // password typed there would end up in the error log.
    const std::string host = text_or_empty(config, "host");
    if (host.find('@') != std::string::npos) {
        return fail(std::string(
            "bad config: \"host\" holds a login (\"@\"); enter the user and the password in their own fields"));
    }
    // A short password turns up in host names and addresses by chance ("1"
    // in 192.168.1.10); quoting such a host tells nothing of it.
    std::string pass = text_or_empty(config, "pass");
    if (pass.size() >= kMinPasswordInHost && host.find(pass) != std::string::npos) {
        return fail(std::string("bad config: \"host\" holds the password"));
    }
    return db::LibrarySpec(db::SmbLibrary::make(
        host, text_or_empty(config, "share"),
        text_or_empty(config, "remote_dir"), text_or_empty(config, "user"),
        std::move(pass), text_or_empty(config, "domain")));
}

std::string text_or_empty(const Json& config, std::string_view key) {
    return text_key(config, key).value_or("");
}

bool config_flag(const Json& config, std::string_view key) {
    return text_key(config, key) == "1";
}

}  // namespace shelvix::ffi
