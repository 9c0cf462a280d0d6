#include "kobo/sync/source_note.h"

#include "common/sha256.h"

namespace shelvix::kobo::sync {

std::string source_note(const Bytes& source) {
    const std::string_view bytes(reinterpret_cast<const char*>(source.data()), source.size());
    return source_note(source.size(), sha256_hex(bytes));
}

std::string source_note(std::uint64_t size, std::string_view sha256_hex) {
    return std::to_string(size) + " " + std::string(sha256_hex);
}

}  // namespace shelvix::kobo::sync
