#pragma once
// The e-reader parameters of a boundary call and the SSH credential they give.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "kobo/ssh/command_runner.h"

namespace shelvix::ffi {

// A key whose value is not a JSON string reads as "".
std::string kobo_text(const Json& params, const char* key);

// Why the address "ip" cannot be used: missing_message when it is empty with
// Unicode white space trimmed; when it cannot be a reader's (no numeric IP
// address, see kobo/ssh/reader_address.h), "bad kobo ip: " and its first
// kMaxQuotedChars characters. Nothing for an address the runner takes.
std::optional<std::string> kobo_ip_problem(const Json& params, std::string_view missing_message);

// "timeout_secs" when it is a non-negative JSON integer, else 10.
std::uint64_t kobo_timeout_secs(const Json& params);

// "book_id" when it is a JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> kobo_book_id(const Json& params);

// A non-empty "password", else a non-empty "key_file" as written, else the
// default key file.
kobo::ssh::SshAuth ssh_auth_from_params(const Json& params);

}  // namespace shelvix::ffi
