#ifndef SHELVIX_MONOSPACE_FONT_H
#define SHELVIX_MONOSPACE_FONT_H

#include <QFont>

// The font of address fields: "Consolas" where it is installed, otherwise the
// system's fixed-pitch font through the style hint.
QFont monospaceFont();

#endif
