#ifndef SHELVIX_THEME_H
#define SHELVIX_THEME_H

// The application's widget style and palette. GUI thread only, after the
// QApplication exists.

#include <QPalette>

class QDBusConnection;

enum class ColorScheme { Unknown, Light, Dark };

// The user's theme; the numbers are the ones settings.json keeps.
enum class Theme : int { System = 0, Light = 1, Dark = 2 };

// Qt 6.4 has no QStyleHints::colorScheme, so the desktop portal is asked
// directly: org.freedesktop.appearance color-scheme, 1 dark, 2 light. Unknown
// when the bus, the portal or a usable answer is missing, or after timeoutMs.
ColorScheme portalColorScheme(const QDBusConnection &bus, int timeoutMs);

// The platform's scheme: on Windows the registry's app setting; elsewhere the
// portal on the session bus; failing that, the lightness of the palette the
// application had before applyTheme first changed it.
ColorScheme systemColorScheme();

// The dark palette, built on a copy of the application's current palette.
QPalette darkPalette();

// System follows the platform's scheme. Always with the Fusion style. The
// system scheme is read only here.
void applyTheme(Theme theme);

#endif
