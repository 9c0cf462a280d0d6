#pragma once
// The shell command that opens one file of the reader in KOReader.

#include <string>
#include <string_view>

namespace shelvix::kobo {

inline constexpr const char* kKoreaderStartScript = "/mnt/onboard/.adds/koreader/koreader.sh";
inline constexpr const char* kKoreaderOtherStartScript = "/mnt/onboard/koreader/koreader.sh";
inline constexpr const char* kKoreaderOpenLog = "/tmp/koreader-open.log";

// One line: picks the start script, refuses a path that is no regular file
// ("not found: <path>", exit 1) and a start script that is not there
// ("KOReader not found: <script>", exit 1), starts the script with the path
// in the background with its output in /tmp/koreader-open.log, then shows
// KOReader's processes and "launched: <path>".
std::string koreader_open_command(std::string_view path);

}  // namespace shelvix::kobo
