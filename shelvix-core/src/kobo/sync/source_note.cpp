/*
 * Joins size and digest with one space; kept_bytes compares the whole text.
 */
#include "kobo/sync/source_note.h"

namespace shelvix::kobo::sync {

std::string source_note(std::uint64_t size, std::string_view sha256_hex) {
    return std::to_string(size) + " " + std::string(sha256_hex);
}

}  // namespace shelvix::kobo::sync
