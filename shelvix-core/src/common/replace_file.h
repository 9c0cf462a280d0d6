#pragma once
// Replacing a small state file whole: written to an owner-only temporary file
// in the same folder, then renamed over the old one, so a reader sees the old
// file or the new one, never a partial one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shelvix {

enum class Flush {
    None,    // the rename orders it; a crash may lose the newest content
    ToDisk,  // on disk before the rename: a record that must not come back empty
};

// Creates the folder when missing. The temporary file is named by
// create_exclusive_temp_file with temp_prefix (common/temp_file.h), so that
// what a killed writer leaves can be told from a live writer's file; a prefix
// used in the data folder is one that db/temp_sweep.h removes. Nothing on
// success, else why it failed; the old file is then as it was and no
// temporary file is left.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                                        std::string_view temp_prefix, Flush flush = Flush::None);

}  // namespace shelvix
