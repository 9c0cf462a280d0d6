/*
 * Reads single settings out of a call's JSON parameters and turns them into the types the SSH code
 * takes. The readers are independent and keep no state; a missing or wrongly typed value becomes a
 * fallback or an empty result, and only the address check produces an error message.
 */
#include "kobo_params.h"

#include <limits>

#include "common/utf8.h"
#include "frame.h"
#include "kobo/ssh/client_config.h"
#include "kobo/ssh/reader_address.h"
#include "library_config.h"

namespace shelvix::ffi {

std::string kobo_text(const Json& params, const char* key) { return text_or_empty(params, key); }

std::optional<std::string> kobo_ip_problem(const Json& params, std::string_view missing_message) {
    const std::string ip = kobo_text(params, "ip");
    // Trimming decides only whether the address is blank; the parser and the message get the text
    // as it was sent.
    if (utf8::trim(ip).empty()) return std::string(missing_message);
    if (kobo::ssh::parse_reader_address(ip)) return std::nullopt;
    return "bad kobo ip: " + quoted_value(ip);
}

std::uint64_t kobo_timeout_secs(const Json& params) {
    constexpr std::uint64_t kDefault = 10;
    if (!params.is_object()) return kDefault;
    const auto found = params.find("timeout_secs");
    if (found == params.end()) return kDefault;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    // Catches non-negative values stored as signed; -5, 2.5 and "30" all fall through to the
    // default, while 0 is returned as 0.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    return kDefault;
}

kobo::ssh::SshAuth ssh_auth_from_params(const Json& params) {
    // Not trimmed, so a password of one space still counts and wins over a key file.
    if (std::string password = kobo_text(params, "password"); !password.empty()) {
        return kobo::ssh::Password{std::move(password)};
    }
    if (std::string key_file = kobo_text(params, "key_file"); !key_file.empty()) {
        return kobo::ssh::KeyFile{key_file};
    }
    return kobo::ssh::KeyFile{kobo::ssh::default_key_path()};
}

std::optional<std::int64_t> kobo_book_id(const Json& params) {
    const auto found = params.find("book_id");
    if (found == params.end()) return std::nullopt;
    // Tested first because is_number_integer() is also true for unsigned values:
    // 9223372036854775808 would otherwise be converted to a negative id instead of being refused.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace shelvix::ffi
