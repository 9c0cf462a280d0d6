#ifndef SHELVIX_HANGING_LIBRARY_H
#define SHELVIX_HANGING_LIBRARY_H

// A library folder whose metadata.db reads hang until the test lets them go,
// as on a dead network mount: the name is a symbolic link into a private
// stall_fs mount (shelvix-core/tests/support/stall_fs.c). Its daemon is stopped
// by its pid, and the mount removed, when this object goes.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <optional>

#include "stall_fs_mount.h"

class HangingLibrary
{
public:
    HangingLibrary()
    {
        if (!m_root.isValid())
            return;
        m_mount.emplace(QFile::encodeName(m_root.path() + QLatin1String("/mnt")).toStdString());
        if (!m_mount->ok()) {
            qWarning("stall_fs: %s", m_mount->failure().c_str());
            return;
        }
        m_valid = QDir().mkpath(dir()) && QFile::link(mountFile(), dbPath());
        // The name the process's open files give for it.
        if (m_valid)
            m_heldFile = QFileInfo(mountFile()).canonicalFilePath();
    }
    ~HangingLibrary()
    {
        releaseUntilIdle();
        if (m_mount && !m_mount->stop())
            QTest::qFail(m_mount->failure().c_str(), __FILE__, __LINE__);
    }
    HangingLibrary(const HangingLibrary &) = delete;
    HangingLibrary &operator=(const HangingLibrary &) = delete;

    bool isValid() const { return m_valid; }
    QString dir() const { return m_root.path() + QLatin1String("/library"); }
    QString dbPath() const { return dir() + QLatin1String("/metadata.db"); }

    // Puts a real database in place of the link; reads already held stay held.
    bool replaceWith(const QString &database) const
    {
        return QFile::remove(dbPath()) && QFile::copy(database, dbPath());
    }

    // Puts the link into the mount back in place of the name, as at the start:
    // the next read of it hangs again.
    bool hangAgain() const
    {
        return m_mount && QFile::remove(dbPath()) && QFile::link(mountFile(), dbPath());
    }

    // Every held read, and every later one, fails at once.
    void release() const
    {
        if (m_mount && m_mount->ok() && !m_mount->release())
            qWarning("stall_fs: %s", m_mount->failure().c_str());
    }

    // Releases, then waits until the pool's tasks are done, so no core call is
    // left blocked when the test ends (the pool waits for its threads).
    bool releaseUntilIdle() const
    {
        release();
        return QTest::qWaitFor(
            [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 90000);
    }

    // Whether this process holds the mount's file open: a load reading it is
    // then bound to it, whatever later takes the name.
    bool heldOpen() const
    {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() == m_heldFile)
                return true;
        }
        return false;
    }

private:
    QString mountFile() const { return QFile::decodeName(m_mount->file().c_str()); }

    QTemporaryDir m_root;
    // Talking to the daemon leaves the library as it is.
    mutable std::optional<shelvix::testing::StallFsMount> m_mount;
    bool m_valid = false;
    QString m_heldFile;
};

#endif
