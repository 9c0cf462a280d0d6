#pragma once
// Reading the library description (LibraryConfig JSON) that every library call receives.

#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/json_text.h"
#include "db/library_spec.h"

namespace shelvix::ffi {

// "source" "local" needs a non-empty "local_dir"; anything else is an SMB library.
// A value that is not an object reads as an SMB library with every field empty.
// A NUL character in a folder, host, share or login text is refused, and so
// is an SMB library's host that holds "@" or the password (one of 4 bytes or
// more); the messages never quote the host.
Expected<db::LibrarySpec, std::string> library_config(const Json& config);

// The key's value when it is a JSON string (of an object), else "".
std::string text_or_empty(const Json& config, std::string_view key);

// True only for the one-character JSON string "1".
bool config_flag(const Json& config, std::string_view key);

}  // namespace shelvix::ffi
