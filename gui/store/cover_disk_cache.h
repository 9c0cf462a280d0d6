#ifndef SHELVIX_COVER_DISK_CACHE_H
#define SHELVIX_COVER_DISK_CACHE_H

// Cover images kept on disk between runs, one file per cover key. Shared by
// the GUI thread (loads) and the cover tasks (stores); one lock serialises all.

#include <QByteArray>
#include <QMutex>
#include <QString>

// Qt's writable cache location followed by "/shelvix-covers".
QString coverCacheDirPath();

class CoverDiskCache
{
public:
    static constexpr qint64 kDefaultCap = 256LL * 1024 * 1024;

    explicit CoverDiskCache(const QString &dir = coverCacheDirPath(), qint64 cap = kDefaultCap);

    CoverDiskCache(const CoverDiskCache &) = delete;
    CoverDiskCache &operator=(const CoverDiskCache &) = delete;

    // Writes the cover of a key, replacing an earlier one; empty bytes are ignored.
    void store(const QString &path, const QByteArray &bytes);
    // True with the file's bytes when the key has a non-empty file.
    bool load(const QString &path, QByteArray &bytes);
    // Deletes the oldest files until the folder fits the cap; answers the new total.
    qint64 prune();
    // The running total of the files' sizes, -1 until the folder was first counted.
    qint64 totalSize();

    QString dir() const { return m_dir; }
    qint64 cap() const { return m_cap; }

    // Lower-case hex SHA-256 of the key's UTF-8 bytes, then ".jpg".
    static QString fileNameFor(const QString &path);

    // A cover is written to "." + its file name + ".{pid}-{n}" beside it and
    // renamed over it; the pid in that name, or 0 for any other name.
    static qint64 writerOfTemporary(const QString &name);

private:
    qint64 pruneLocked();
    void removeAbandonedLocked();
    bool writeReplacing(const QString &filePath, const QByteArray &bytes);
    QString filePathFor(const QString &path) const;

    const QString m_dir;
    const qint64 m_cap;
    QMutex m_lock;
    qint64 m_cachedSize = -1;
    bool m_swept = false;
};

#endif
