/*
 * Builds a new font on each call, so callers may alter theirs.
 */
#include "settings/monospace_font.h"

QFont monospaceFont()
{
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    return font;
}
