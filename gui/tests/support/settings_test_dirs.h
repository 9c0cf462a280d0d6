#ifndef SHELVIX_SETTINGS_TEST_DIRS_H
#define SHELVIX_SETTINGS_TEST_DIRS_H

// A private settings folder per test: APPDATA points into a fresh temporary
// folder, so AppSettings and ErrorLog never touch the user's own files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

#include "settings/app_settings.h"

class SettingsFolder
{
public:
    SettingsFolder() : m_temp(std::make_unique<QTemporaryDir>())
    {
        qputenv("APPDATA", QFile::encodeName(m_temp->path()));
    }
    ~SettingsFolder() { qunsetenv("APPDATA"); }

    bool isValid() const { return m_temp->isValid(); }
    QString root() const { return m_temp->path(); }
    QString dir() const { return QFileInfo(AppSettings::settingsPath()).absolutePath(); }
    QString file(const QString &name) const { return dir() + QLatin1Char('/') + name; }

private:
    std::unique_ptr<QTemporaryDir> m_temp;
};

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

#endif
