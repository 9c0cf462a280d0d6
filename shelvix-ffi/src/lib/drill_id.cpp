/*
 * Reads a whole text as a signed number, or gives nothing.
 */
#include "drill_id.h"

#include <charconv>

namespace shelvix::ffi {

std::optional<std::int64_t> parse_drill_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a minus itself, so this text would otherwise read as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-5"
    }
    if (text.empty() || text == "-") return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects overflow, and leftovers as in "12a".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace shelvix::ffi
