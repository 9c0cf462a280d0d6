#include "epub/deflate64_entry.h"

#include <zlib.h>

#include "epub/deflate64.h"
#include "epub/zip_directory.h"

namespace shelvix::epub {

std::optional<Bytes> read_deflate64_entry(const std::filesystem::path& zip, std::string_view name,
                                          std::size_t limit) {
    const ReadOnlyFile file(zip);
    if (!file.is_open()) return std::nullopt;
    const auto entry = find_zip_entry(file, name);
    if (!entry || entry->method != deflate64_method) return std::nullopt;
    if (entry->flags & 0x1) return std::nullopt;  // encrypted
    if (entry->size > limit) return std::nullopt;
    // Deflate64 never needs more room than the data plus a little per block,
    // so a bigger compressed size is a broken or hostile entry.
    if (entry->compressed_size > limit + limit / 64 + 1024) return std::nullopt;

    const auto stream =
        file.read(entry->data_offset, static_cast<std::size_t>(entry->compressed_size));
    if (!stream) return std::nullopt;
    auto data = inflate64(*stream, static_cast<std::size_t>(entry->size));
    if (!data || data->size() != entry->size) return std::nullopt;
    const uLong crc = ::crc32_z(::crc32_z(0, nullptr, 0), data->data(), data->size());
    if (crc != entry->crc32) return std::nullopt;
    return data;
}

}  // namespace shelvix::epub
