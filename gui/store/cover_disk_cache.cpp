#include "store/cover_disk_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

QString coverCacheDirPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        + QLatin1String("/shelvix-covers");
}

CoverDiskCache::CoverDiskCache(const QString &dir, qint64 cap)
    : m_dir(dir)
    , m_cap(cap)
{
    // A folder that cannot be made leaves every later operation failing quietly.
    QDir().mkpath(m_dir);
}

QString CoverDiskCache::fileNameFor(const QString &path)
{
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex()) + QLatin1String(".jpg");
}

QString CoverDiskCache::filePathFor(const QString &path) const
{
    return m_dir + QLatin1Char('/') + fileNameFor(path);
}

void CoverDiskCache::store(const QString &path, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    const QString filePath = filePathFor(path);
    const QFileInfo old(filePath);
    const qint64 oldSize = old.exists() ? old.size() : 0;

    // Written beside the final name and renamed over it, so a write cut short
    // (full disk, crash) never leaves a broken cover behind.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // A partial write is not an error to QSaveFile, so check the count too.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    if (!file.commit())
        return;

    if (m_cachedSize < 0)
        m_cachedSize = pruneLocked();
    else
        m_cachedSize += bytes.size() - oldSize;
    if (m_cachedSize > m_cap)
        m_cachedSize = pruneLocked();
}

bool CoverDiskCache::load(const QString &path, QByteArray &bytes)
{
    QMutexLocker locker(&m_lock);
    QFile file(filePathFor(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return !bytes.isEmpty();
}

qint64 CoverDiskCache::prune()
{
    QMutexLocker locker(&m_lock);
    m_cachedSize = pruneLocked();
    return m_cachedSize;
}

qint64 CoverDiskCache::totalSize()
{
    QMutexLocker locker(&m_lock);
    return m_cachedSize;
}

qint64 CoverDiskCache::pruneLocked()
{
    // Newest first, so the walk from the back deletes the oldest first.
    const QFileInfoList files = QDir(m_dir).entryInfoList(
        {QStringLiteral("*.jpg")}, QDir::Files, QDir::Time);
    qint64 total = 0;
    for (const QFileInfo &info : files)
        total += info.size();
    for (auto it = files.crbegin(); it != files.crend() && total > m_cap; ++it) {
        QFile::remove(it->absoluteFilePath());
        // Counted as gone even when the delete fails, so a stuck file does
        // not make every later store list the folder again.
        total -= it->size();
    }
    return total;
}
