#include "common/data_dir.h"

#include <stdlib.h>

#include <system_error>

namespace shelvix {
namespace {

namespace fs = std::filesystem;

// The XDG data home: $XDG_DATA_HOME when it is an absolute path (the XDG rules
// ignore a relative one), else ~/.local/share; empty when no home is known.
fs::path user_data_home() {
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        return xdg;
    }
    if (const char* home = getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
    return {};
}

}  // namespace

fs::path app_data_dir() {
    const fs::path home = user_data_home();
    if (home.empty()) return ".";
    fs::path dir = home / "marlox" / "Shelvix" / "data";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir;
}

}  // namespace shelvix
