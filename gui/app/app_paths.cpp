/*
 * Builds the settings path afresh on each call and derives the data folder from it, so the two
 * cannot drift apart.
 */
#include "app/app_paths.h"

#include "app/app_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString settingsFilePath()
{
    // An empty APPDATA counts as unset; otherwise the path would start at the root.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty()) {
        return QDir::fromNativeSeparators(appData) + QLatin1Char('/')
            + QLatin1String(kAppIdentifier) + QStringLiteral("/settings.json");
    }
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QLatin1Char('/') + QLatin1String(kAppIdentifier);
    return dir + QStringLiteral("/settings.json");
}

QString dataDirPath()
{
    return QFileInfo(settingsFilePath()).absolutePath();
}
