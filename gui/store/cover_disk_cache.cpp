#include "store/cover_disk_cache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps the temporary names of concurrent stores apart, also those of
// several caches on one folder; the pid keeps processes apart.
std::atomic<quint64> temporaryCount{0};

constexpr int kNameAttempts = 8;

// Only ESRCH says that no process has the pid: EPERM is another user's live one.
bool processIsGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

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
    // What earlier runs that were killed mid-write left, once per run.
    if (!m_swept) {
        removeAbandonedLocked();
        m_swept = true;
    }
    const QFileInfo old(filePath);
    const qint64 oldSize = old.exists() ? old.size() : 0;
    if (!writeReplacing(filePath, bytes))
        return;

    if (m_cachedSize < 0)
        m_cachedSize = pruneLocked();
    else
        m_cachedSize += bytes.size() - oldSize;
    if (m_cachedSize > m_cap)
        m_cachedSize = pruneLocked();
}

// Written beside the final name and renamed over it, so a write cut short
// (full disk, crash) never leaves a broken cover behind. The temporary name
// carries this process's id: what a killed run leaves can be told from the
// file of a live one (another window's process shares the folder).
bool CoverDiskCache::writeReplacing(const QString &filePath, const QByteArray &bytes)
{
    const QFileInfo target(filePath);
    const QString stem = target.path() + QLatin1String("/.") + target.fileName() + QLatin1Char('.')
        + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-');
    QString temporary;
    int fd = -1;
    // Only as a new file: never an existing one nor where a planted link
    // points. A name in use (a leftover) moves on to the next.
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = stem + QString::number(temporaryCount.fetch_add(1));
        fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(temporary).constData());
        return false;
    }
    // A short write is an error here (a full disk, say), and so is a failed
    // close; on disk before the rename, so that a crash never leaves a cut cover.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (written && file.error() == QFileDevice::NoError
        && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(filePath).constData()) == 0)
        return true;
    ::unlink(QFile::encodeName(temporary).constData());
    return false;
}

qint64 CoverDiskCache::writerOfTemporary(const QString &name)
{
    // "." + 64 hex digits + ".jpg." + pid + "-" + count, as writeReplacing makes it.
    static const QRegularExpression form(
        QStringLiteral("^\\.[0-9a-f]{64}\\.jpg\\.([1-9][0-9]{0,9})-(0|[1-9][0-9]{0,19})$"));
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    return ok && pid <= std::numeric_limits<pid_t>::max() ? pid : 0;
}

void CoverDiskCache::removeAbandonedLocked()
{
    const QDir folder(m_dir);
    const QStringList names = folder.entryList({QStringLiteral(".*.jpg.*")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &name : names) {
        const qint64 pid = writerOfTemporary(name);
        if (pid == 0 || pid == self)
            continue;
        // Only this user's regular files, never a link or what it points to.
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (processIsGone(pid))
            ::unlink(path.constData());
    }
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
