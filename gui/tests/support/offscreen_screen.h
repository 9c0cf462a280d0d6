#ifndef SHELVIX_OFFSCREEN_SCREEN_H
#define SHELVIX_OFFSCREEN_SCREEN_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Gives the offscreen platform one screen of the given size, which it reads
// from a file in `dir`; call before the QApplication is made. Other platforms
// keep their own screens. False when the file cannot be written.
inline bool useOffscreenScreen(const QString &dir, int width, int height)
{
    const QString config = dir + QStringLiteral("/screens.json");
    QFile file(config);
    const QByteArray screens = QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, )"
                                              R"("width": %1, "height": %2, "logicalDpi": 96, )"
                                              R"("logicalBaseDpi": 96, "dpr": 1}]})")
                                   .arg(width)
                                   .arg(height)
                                   .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(screens) != screens.size())
        return false;
    file.close();
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    return true;
}

#endif
