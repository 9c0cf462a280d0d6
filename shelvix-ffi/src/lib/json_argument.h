#pragma once
// Parsing the JSON texts that boundary calls receive.

#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/json_text.h"

namespace shelvix::ffi {

// The parsed value, or failure_prefix followed by the reader's description of
// the fault and " at line L column C". The description never quotes the input:
// passwords travel in these texts and failures reach the error log.
Expected<Json, std::string> parse_json_argument(std::string_view text,
                                                std::string_view failure_prefix);

inline constexpr std::string_view kBadConfigJson = "bad config json: ";
inline constexpr std::string_view kBadParamsJson = "bad params json: ";

}  // namespace shelvix::ffi
