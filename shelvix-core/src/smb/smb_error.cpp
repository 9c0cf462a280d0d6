#include "smb/smb_error.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "common/ascii.h"

namespace shelvix::smb {
namespace {

bool contains_any(std::string_view folded, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [folded](std::string_view word) { return folded.find(word) != std::string_view::npos; });
}

constexpr std::string_view kTooLargeWords = "unusable size ";

bool names_auth(std::string_view folded) {
    return contains_any(folded, {"logon", "logon_failure", "access_denied", "auth"});
}

}  // namespace

std::string too_large_text(std::uint64_t size) { return std::string(kTooLargeWords) + std::to_string(size); }

std::string context_error(ClientError error) {
    return std::move(error.diagnostic) + ": " + error.message;
}

bool is_auth_error(std::string_view text) {
    return names_auth(ascii::lowered(text));
}

bool is_transient_error(std::string_view text) {
    return contains_any(ascii::lowered(text),
                        {"timed out", "timeout", "broken pipe", "connection reset", "connection refused",
                         "network is down", "network is unreachable", "no route to host", "host is down",
                         "host is unreachable"});
}

bool connect_retry_wanted(std::string_view text) {
    return is_transient_error(text);
}

SmbFailure classify_error(std::string_view text) {
    // NT status names all begin STATUS_, so any status not caught as sharing
    // or a login counts as a missing object, time-outs included.
    const std::string folded = ascii::lowered(text);
    SmbFailureKind kind = SmbFailureKind::Unreachable;
    // Only too_large_text begins so; a share or host name quoted later in a
    // text cannot make it one.
    if (folded.starts_with(kTooLargeWords)) {
        kind = SmbFailureKind::TooLarge;
    } else if (folded.find("sharing") != std::string::npos) {
        kind = SmbFailureKind::Sharing;
    } else if (names_auth(folded)) {
        kind = SmbFailureKind::Auth;
    } else if (contains_any(folded, {"not found", "no such", "object_name", "object name", "object_path",
                                     "bad_netpath", "not_found", "status_"})) {
        kind = SmbFailureKind::NotFound;
    }
    return SmbFailure{kind, std::string(text)};
}

}  // namespace shelvix::smb
