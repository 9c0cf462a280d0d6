#pragma once
// Parsing the JSON texts that boundary calls receive.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/json_text.h"

namespace shelvix::ffi {

// Far deeper than any request the GUI makes.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The parsed value, or failure_prefix followed by a fixed description of the
// fault and " at line L column C". The description never quotes the input:
// passwords travel in these texts and failures reach the error log. Arrays and
// objects nested deeper than kMaxJsonDepth are refused as they are read.
// Its long texts are noted for the running entry (note_caller_text, frame.h).
Expected<Json, std::string> parse_json_argument(std::string_view text,
                                                std::string_view failure_prefix);

inline constexpr std::string_view kBadConfigJson = "bad config json: ";
inline constexpr std::string_view kBadParamsJson = "bad params json: ";

}  // namespace shelvix::ffi
