#ifndef SHELVIX_APP_VERSION_H
#define SHELVIX_APP_VERSION_H

// The program's own version: the start-up log line, the About dialog and the
// update check compare against it. Unrelated to the core's version.
inline constexpr char kAppVersion[] = "1.09";

#endif
