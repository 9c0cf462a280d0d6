#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace shelvix {

// The whole content of a file, such as a metadata.db.
using Bytes = std::vector<std::uint8_t>;

}  // namespace shelvix
