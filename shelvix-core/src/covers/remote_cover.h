#pragma once
// Where a book's cover lies on the share of an SMB library.

#include <optional>
#include <string>
#include <string_view>

#include "db/library_spec.h"

namespace shelvix::covers {

// The book folder followed by "/cover.jpg". A location ending in .epub, .pdf
// or .kepub (any case) names a book file: its folder is used. Any other
// location is taken as a folder.
std::string remote_cover_path(std::string_view location);

// The path of the location's cover.jpg inside the library's share; nothing
// when the location does not lie on exactly that host and share (compared
// byte for byte), so a lookup never reaches another server or share.
std::optional<std::string> share_cover_path(const db::SmbLibrary& library, std::string_view location);

}  // namespace shelvix::covers
