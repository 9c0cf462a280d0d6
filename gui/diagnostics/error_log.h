#ifndef SHELVIX_ERROR_LOG_H
#define SHELVIX_ERROR_LOG_H

// errors.log in the settings folder: one line per event, "<local time with
// ms> [<tag>] <message>", cut back when it grows past its cap. Safe to append
// to from any thread. Best effort: a file that cannot be written is skipped.
// Callers keep passwords and request JSON out of the messages.

#include "app/app_paths.h"

#include <QMutex>
#include <QString>

class ErrorLog
{
public:
    static constexpr qint64 kDefaultCap = 256 * 1024;

    explicit ErrorLog(const QString &dir = dataDirPath(), qint64 cap = kDefaultCap);

    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    // Line breaks in the tag and the message become blanks; both are trimmed.
    void append(const QString &tag, const QString &message);

    QString filePath() const { return m_path; }
    qint64 cap() const { return m_cap; }

    // The message of the "startup" line, built from the program's version and
    // AppSettings::sourceDescription, with the Qt version and the platform.
    static QString startupMessage(const QString &appVersion, const QString &sourceDescription);

private:
    void trimToCap();

    const QString m_path;
    const qint64 m_cap;
    QMutex m_mutex;
};

#endif
