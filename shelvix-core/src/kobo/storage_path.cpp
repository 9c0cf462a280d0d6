/*
 * Judges a path by its text alone, without asking the reader: first the whole path, then each
 * segment after the storage prefix.
 */
#include "kobo/storage_path.h"

#include <algorithm>

#include "common/utf8.h"
#include "kobo/reader_naming.h"

namespace shelvix::kobo {

bool is_storage_path(std::string_view path) {
    if (!path.starts_with(kReaderStorage)) return false;
    if (std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return false;
    if (!utf8::is_valid(path)) return false;
    std::string_view rest = path.substr(kReaderStorage.size());
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == "..") return false;
        // After the prefix, "a/b" ends here with "b" and passes; "a/" ends with an empty segment
        // and fails.
        if (slash == std::string_view::npos) return !segment.empty();
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace shelvix::kobo
