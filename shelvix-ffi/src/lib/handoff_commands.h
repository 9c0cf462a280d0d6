#pragma once
// The stacking fix on the reader: a block in KOReader's start script that,
// while KOReader runs, hands the requested book to it through
// /tmp/koreader-handoff instead of starting a second KOReader, and the
// KOReader patch that polls that file. The texts are fixed.

#include <string>
#include <vector>

namespace shelvix::ffi {

// Prints "ok" when the start script holds the block and the patch is there,
// else "missing"; ends with 0 either way.
std::string handoff_check_command();

// The three install commands, run in one shell: the patches folder, the
// patch, the start-script change. Files are written beside their targets and
// renamed into place.
std::vector<std::string> handoff_install_commands();

// The patch file's text.
const std::string& handoff_patch_text();

// What the check's run tells: installed only with exit code 0 and a line
// that is exactly "ok" (a failed run whose text holds "ok" is not).
bool handoff_installed(int code, const std::string& output);

}  // namespace shelvix::ffi
