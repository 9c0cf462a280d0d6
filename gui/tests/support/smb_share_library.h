#ifndef SHELVIX_SMB_SHARE_LIBRARY_H
#define SHELVIX_SMB_SHARE_LIBRARY_H

// A private Samba server on the loopback for the GUI's tests, with the
// fixture library in a folder of its share, and the settings that point the
// program at it.
//
// The server is started in main(), before QApplication and before any other
// thread: its processes are stopped when the thread that started them ends,
// and HOME (read by libsmbclient for its client configuration at every
// context) can only be changed safely while nothing else runs.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <stdlib.h>

#include <string>

#include "settings/app_settings.h"
#include "smb_test_server.h"

// Quotes, a backslash, a letter outside ASCII and a "%1" on the way through
// the settings, the library description and the login.
inline const QString kSmbPassword = QStringLiteral("r3ad \"me\" \\ \u00fc %1");

inline shelvix::testing::SmbTestServer *&smbServer()
{
    static shelvix::testing::SmbTestServer *server = nullptr;
    return server;
}

inline QString smbHost()
{
    return QString::fromStdString(smbServer()->host());
}

// Copies the fixture library (database, book folders, covers) into the share
// under folder. The share's files must be readable by the server's user,
// which put_file sees to.
inline bool putFixtureLibrary(const QString &folder)
{
    const QString source = QStringLiteral(SHELVIX_FIXTURES_DIR "/calibre-small");
    if (!QFile::exists(source + QLatin1String("/metadata.db")))
        return false;
    QDirIterator it(source, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        QFile file(from);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        const QString relative = folder + QLatin1Char('/') + QDir(source).relativeFilePath(from);
        if (!smbServer()->put_file(relative.toStdString(), bytes.toStdString()))
            return false;
    }
    return true;
}

// The file server as the library source, logged in as the server's user.
inline AppSettings smbSettings(const QString &folder, const QString &password = kSmbPassword)
{
    AppSettings s;
    s.LibrarySource = LibraryKind::Smb;
    SmbServer server;
    server.Label = QStringLiteral("Loopback");
    server.Host = smbHost();
    server.User = QString::fromStdString(shelvix::testing::SmbTestServer::user());
    server.Shares = {{QString::fromStdString(shelvix::testing::SmbTestServer::share()), folder}};
    s.SmbServers = {server};
    s.setSmbPassword(server.Host, password);
    return s;
}

template <typename Test> int runWithSmbServer(int argc, char **argv)
{
    shelvix::testing::SmbTestServer server(kSmbPassword.toStdString());
    if (server.ok())
        ::setenv("HOME", server.client_home().c_str(), 1);
    smbServer() = &server;
    int status = 0;
    {
        QApplication app(argc, argv);
        Test test;
        status = QTest::qExec(&test, argc, argv);
    }
    smbServer() = nullptr;
    return status;
}

#endif
