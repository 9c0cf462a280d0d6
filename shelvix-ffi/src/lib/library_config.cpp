#include "library_config.h"

#include <optional>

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
    return db::LibrarySpec(db::SmbLibrary::make(
        text_or_empty(config, "host"), text_or_empty(config, "share"),
        text_or_empty(config, "remote_dir"), text_or_empty(config, "user"),
        text_or_empty(config, "pass"), text_or_empty(config, "domain")));
}

std::string text_or_empty(const Json& config, std::string_view key) {
    return text_key(config, key).value_or("");
}

bool config_flag(const Json& config, std::string_view key) {
    return text_key(config, key) == "1";
}

}  // namespace shelvix::ffi
