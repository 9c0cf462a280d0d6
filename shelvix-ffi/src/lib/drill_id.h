#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace shelvix::ffi {

// A signed 64-bit decimal: an optional "+" or "-", then ASCII digits only.
std::optional<std::int64_t> parse_drill_id(std::string_view text);

}  // namespace shelvix::ffi
