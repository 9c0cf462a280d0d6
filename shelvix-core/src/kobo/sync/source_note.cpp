#include "kobo/sync/source_note.h"

#include <string_view>

#include "common/sha256.h"

namespace shelvix::kobo::sync {

std::string source_note(const Bytes& source) {
    const std::string_view bytes(reinterpret_cast<const char*>(source.data()), source.size());
    return std::to_string(source.size()) + " " + sha256_hex(bytes);
}

}  // namespace shelvix::kobo::sync
