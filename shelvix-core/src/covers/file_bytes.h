#pragma once
// Reading a whole file that may lie in a library we do not control.

#include <filesystem>
#include <optional>

#include "common/bytes.h"

namespace shelvix::covers {

// The file's bytes; nothing when it does not open, is not a regular file
// (a FIFO named cover.jpg must not hang the lookup), fails to read, or is
// larger than any cover we would decode.
std::optional<Bytes> read_regular_file(const std::filesystem::path& file);

}  // namespace shelvix::covers
