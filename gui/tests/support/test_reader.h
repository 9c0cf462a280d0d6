#ifndef SHELVIX_TEST_READER_H
#define SHELVIX_TEST_READER_H

// The stand-in reader that scripts/with-reader-sshd starts beside a test: its
// storage (seen as /mnt/onboard on the reader), the KOReader start script and
// the log of what KOReader was asked to open, and settings that reach it.
// One reader serves a whole test program, so each test starts from reset().

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "settings/app_settings.h"

class TestReader
{
public:
    static constexpr const char *kIp = "127.0.0.1";

    TestReader() : m_startScript(read(startScriptPath())) {}

    // Run beside the stand-in reader, with its start script in place.
    bool isValid() const { return !password().isEmpty() && !m_startScript.isEmpty(); }

    static QString password() { return qEnvironmentVariable("SHELVIX_TEST_SSH_PASSWORD"); }
    static QString onboard() { return qEnvironmentVariable("SHELVIX_TEST_ONBOARD"); }
    static QString koreaderDir() { return onboard() + QLatin1String("/.adds/koreader"); }
    static QString startScriptPath() { return koreaderDir() + QLatin1String("/koreader.sh"); }
    static QString patchPath() { return koreaderDir() + QLatin1String("/patches/2-handoff.lua"); }
    // What KOReader was asked to open, one "argc=N [arg]..." line per start.
    static QString koreaderLog() { return QString::fromUtf8(read(qEnvironmentVariable("SHELVIX_TEST_KOREADER_LOG"))); }
    static QString openedLine(const QString &readerPath) { return QStringLiteral("argc=1 [%1]\n").arg(readerPath); }

    // No books, no stacking fix, the start script as it came, nothing opened.
    void reset() const
    {
        QDirIterator top(onboard(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        while (top.hasNext()) {
            const QFileInfo entry(top.next());
            if (entry.fileName() != QLatin1String(".adds"))
                removeEntry(entry);
        }
        QDirIterator kept(koreaderDir(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        while (kept.hasNext())
            removeEntry(QFileInfo(kept.next()));
        restoreStartScript();
    }

    void restoreStartScript() const
    {
        QFile script(startScriptPath());
        if (script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            script.write(m_startScript);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    }

    // Puts a file on the reader's storage; gives its path as the reader sees it.
    static QString put(const QString &relative, const QByteArray &bytes = QByteArrayLiteral("epub"))
    {
        const QString local = onboard() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(local).path());
        QFile file(local);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
        return readerPath(relative);
    }
    static QString readerPath(const QString &relative) { return QLatin1String("/mnt/onboard/") + relative; }

    // Settings of a local library with this reader as the default, its
    // password kept; the stacking-fix question as given.
    static AppSettings settingsFor(const QString &libraryDir, bool handoffSettled)
    {
        AppSettings s;
        s.LibrarySource = LibraryKind::Local;
        s.LocalLibraryDir = libraryDir;
        s.CheckForUpdates = false;
        s.KoboIp = QLatin1String(kIp);
        s.KoboIps = {QLatin1String(kIp)};
        s.setKoboPassword(QLatin1String(kIp), password());
        s.KoboHandoffPromptDone = handoffSettled;
        return s;
    }

private:
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void removeEntry(const QFileInfo &entry)
    {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }

    const QByteArray m_startScript;
};

#endif
