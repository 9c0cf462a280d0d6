#pragma once
// The one way the core turns JSON values into text.

#include <nlohmann/json.hpp>
#include <string>

namespace shelvix {

using Json = nlohmann::json;

// Compact text, object keys in ascending byte order, ill-formed UTF-8 replaced
// by U+FFFD. Never throws.
std::string to_json_text(const Json& value);

}  // namespace shelvix
