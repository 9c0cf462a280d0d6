#ifndef SHELVIX_OUTSIDE_LINKS_H
#define SHELVIX_OUTSIDE_LINKS_H

// The maker's addresses that the program opens in the system's browser or
// asks for the latest version. The help page carries its own links.

inline constexpr char kMakerSiteUrl[] = "https://www.marlox.software/shelvix/";
inline constexpr char kMakerSiteName[] = "marlox.software";
inline constexpr char kDonateUrl[] = "https://www.paypal.com/donate/?business=donate%40marlox.software";

// The update server: a plain-text file holding the latest version text, the
// download page, and the release notes (also Help → View Changelog).
inline constexpr char kVersionFileUrl[] = "https://www.marlox.software/shelvix/version.txt";
inline constexpr char kDownloadUrl[] = "https://www.marlox.software/shelvix/download";
inline constexpr char kChangelogUrl[] = "https://www.marlox.software/shelvix/changelog";

// Names another version file, for tests and staging servers. Honoured only
// for https, or for plain http to a loopback address.
inline constexpr char kVersionFileUrlVariable[] = "SHELVIX_UPDATE_URL";

#endif
