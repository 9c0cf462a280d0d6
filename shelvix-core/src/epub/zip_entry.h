#pragma once
// Reading one named entry of a ZIP archive whole, through libarchive.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/bytes.h"

namespace shelvix::epub {

// read_entry with another size limit, so tests need not build 64 MiB entries.
std::optional<Bytes> read_zip_entry(const std::filesystem::path& zip, std::string_view name,
                                    std::size_t limit);

}  // namespace shelvix::epub
