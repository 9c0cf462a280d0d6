#pragma once
// What a part file on the reader is known by: the size and SHA-256 of the
// source it is being copied from, "<size> <hex digest>".

#include <cstdint>
#include <string>
#include <string_view>

namespace shelvix::kobo::sync {

std::string source_note(std::uint64_t size, std::string_view sha256_hex);

}  // namespace shelvix::kobo::sync
