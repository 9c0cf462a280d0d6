#ifndef SHELVIX_SMB_DATABASE_EDITS_H
#define SHELVIX_SMB_DATABASE_EDITS_H

// Changes to the library database on the test's Samba server: edited copies
// of the fixture database, the time the server lists for a file, and the
// titles a database holds. Link SQLite::SQLite3.

#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/smb_share_library.h"

inline std::filesystem::path onServer(const QString &relative)
{
    return smbServer()->share_dir() / relative.toStdString();
}

inline bool setServerTime(const QString &relative, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, onServer(relative).c_str(), times, 0) == 0;
}

// "size:mtime" of a file in the share, as the core writes its stamps.
inline QString serverStamp(const QString &relative)
{
    struct stat st {};
    if (::stat(onServer(relative).c_str(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(qint64(st.st_size)).arg(qint64(st.st_mtim.tv_sec));
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stand-ins for Calibre's own functions, which its insert trigger calls.
inline void titleSort(sqlite3_context *context, int, sqlite3_value **values)
{
    sqlite3_result_value(context, values[0]);
}

inline void newUuid(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_text(context, "7c6e2f5a-0000-4000-8000-000000000001", -1, SQLITE_STATIC);
}

// Runs SQL on a copy of the fixture database. Empty on any failure.
inline QByteArray editedDatabase(const QString &sql, const QString &workDir)
{
    const QString path = workDir + QStringLiteral("/edited.db");
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(SHELVIX_FIXTURES_DIR "/calibre-small/metadata.db"), path)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return QByteArray();
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    ok = ok
        && sqlite3_create_function(db, "title_sort", 1, SQLITE_UTF8, nullptr, titleSort, nullptr,
                                   nullptr) == SQLITE_OK
        && sqlite3_create_function(db, "uuid4", 0, SQLITE_UTF8, nullptr, newUuid, nullptr, nullptr)
            == SQLITE_OK
        && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? readFile(path) : QByteArray();
}

// The titles a database holds, sorted.
inline QStringList titlesIn(const QByteArray &bytes, const QString &workDir)
{
    const QString path = workDir + QStringLiteral("/titles.db");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return {};
    f.close();
    QStringList titles;
    sqlite3 *db = nullptr;
    sqlite3_stmt *rows = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT title FROM books", -1, &rows, nullptr) == SQLITE_OK) {
        while (sqlite3_step(rows) == SQLITE_ROW)
            titles << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(rows, 0)));
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    titles.sort();
    return titles;
}

#endif
