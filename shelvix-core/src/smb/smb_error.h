#pragma once
// SMB failures by kind, decided from the failure text alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "smb/smb_types.h"

namespace shelvix::smb {

// An error of the SMB client in its two forms.
struct ClientError {
    std::string diagnostic;  // the kind of error with its details: an NT status name, a socket error
    std::string message;     // a readable sentence
};

// "<diagnostic>: <message>", the text every client failure travels as.
std::string context_error(ClientError error);

// The failure text of a file larger than a fetch may read: the words the
// local library's refusal uses, so an SMB library's reads the same.
std::string too_large_text(std::uint64_t size);

// TooLarge, Sharing, Auth, NotFound or Unreachable, carrying the text as
// given. The words are matched ASCII case-insensitively anywhere in the text.
SmbFailure classify_error(std::string_view text);

// A refused login or denied access.
bool is_auth_error(std::string_view text);

// A time-out or a broken, refused or unreachable connection: worth one more try.
bool is_transient_error(std::string_view text);

// Whether the pooled folder listing tries a fresh connection after this failure.
bool connect_retry_wanted(std::string_view text);

}  // namespace shelvix::smb
