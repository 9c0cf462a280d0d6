#pragma once
// Which reader paths the look-up, the kept list and the open take: files
// below the reader's storage only. A listing line, a line of kobo_index.txt
// or a path a caller asks to open may name anything; none of them may lead
// out of /mnt/onboard.

#include <string_view>

namespace shelvix::kobo {

// True for "/mnt/onboard/" followed by a file's path: no "." or ".."
// segment, a last segment that names something, valid UTF-8 and no control
// character U+0000 to U+001F (kobo_index.txt holds one path per line). An
// empty segment is allowed: a book whose author sort is empty is copied to
// "/mnt/onboard//<file>". The control characters are exactly those that
// sanitize_component replaces, so every path a copy writes passes.
bool is_storage_path(std::string_view path);

}  // namespace shelvix::kobo
