#ifndef SHELVIX_FIXTURE_LIBRARY_H
#define SHELVIX_FIXTURE_LIBRARY_H

// A private copy of the fixture library for tests that call the real core,
// so nothing is ever written into fixtures/.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include "core/envelope.h"

class FixtureLibrary
{
public:
    FixtureLibrary()
    {
        const QString source = QStringLiteral(SHELVIX_FIXTURES_DIR "/calibre-small");
        m_valid = m_temp.isValid() && QFile::exists(source + QLatin1String("/metadata.db"));
        QDirIterator it(source, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (m_valid && it.hasNext()) {
            const QString from = it.next();
            const QString to = dir() + QDir(source).relativeFilePath(from).prepend(QLatin1Char('/'));
            m_valid = QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to);
        }
    }

    bool isValid() const { return m_valid; }
    QString dir() const { return m_temp.path(); }

    // The library description the core expects, as NUL-terminated UTF-8.
    QByteArray config() const
    {
        const QJsonObject cfg{{QStringLiteral("source"), QStringLiteral("local")},
                              {QStringLiteral("local_dir"), dir()}};
        return QJsonDocument(cfg).toJson(QJsonDocument::Compact);
    }

    // Unwraps a reply of the real core; an error reply leaves error set.
    static QJsonValue unwrap(char *reply, QString *error = nullptr)
    {
        QJsonValue data;
        QString err;
        if (!parseEnvelope(reply, data, err) && error)
            *error = err;
        return data;
    }

private:
    QTemporaryDir m_temp;
    bool m_valid = false;
};

#endif
