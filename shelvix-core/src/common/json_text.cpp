/*
 * Serialises JSON with fixed dump settings.
 */
#include "common/json_text.h"

namespace shelvix {

// The default strict handler would throw on ill-formed UTF-8.
std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace shelvix
