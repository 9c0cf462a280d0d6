#pragma once
// The core's cover cache: one file per cover key in the data folder's
// "covers", holding the cover exactly as it was found. Files are written once
// and never replaced; there is no index and no size limit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/sha256.h"

namespace shelvix::covers {

using shelvix::sha256_hex;

// <data folder>/covers, created when missing (a failure to create it is ignored).
std::filesystem::path covers_dir();

// The key's file: sha256_hex(key) followed by ".jpg", in covers_dir().
std::filesystem::path cached_cover_path(std::string_view key);

// Nothing for a missing, unreadable or empty file.
std::optional<Bytes> load_cached(std::string_view key);

// Writes the bytes unless the key's file already exists (an empty one too),
// and only when they are an image of a format covers may come in.
// The file appears whole or not at all; every failure is ignored.
void store_cached(std::string_view key, const Bytes& bytes);

}  // namespace shelvix::covers
