#pragma once
// SHA-256 through OpenSSL, usable from any thread until the process ends.

#include <string>
#include <string_view>

namespace shelvix {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace shelvix
