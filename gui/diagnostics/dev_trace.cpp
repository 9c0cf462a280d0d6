/*
 * Appends time-stamped lines to a trace file, opening and closing it for each line. appendTrace
 * keeps one TraceFile for the process, whose append counts the call, opens the file through
 * openPrivately and streams the line out.
 */
#include "diagnostics/dev_trace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Opens for appending without following a planted link and without blocking
// on a planted FIFO; refuses anything but our own regular file, and keeps it
// readable by us alone.
bool openPrivately(QFile &file, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    // Examines the open descriptor, not the path, so the file checked is the file written even if
    // the name is replaced meanwhile. A link count other than 1 refuses a file that also has
    // another name.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || st.st_nlink != 1
        || ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)) {
        ::close(fd);
        return false;
    }
    // QFile takes over fd only when this succeeds, so the failing paths close it by hand.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}
#else
bool openPrivately(QFile &file, const QString &path)
{
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}
#endif

} // namespace

TraceFile::TraceFile(const QString &path, int maxLines) : m_path(path), m_maxLines(maxLines)
{
}

void TraceFile::append(const QString &line)
{
    if (m_calls >= m_maxLines)
        return;
    ++m_calls;
    QFile file;
    if (!openPrivately(file, m_path))
        return;
    // Declared after file and so destroyed before it, which flushes the text while the file is
    // still open.
    QTextStream out(&file);
    out << QDateTime::currentDateTime().toString(QStringLiteral("MM-dd hh:mm:ss.zzz ")) << line
        << '\n';
}

QString traceFilePath()
{
    return QDir::tempPath() + QStringLiteral("/qt-sort.txt");
}

void appendTrace(const QString &line)
{
    static TraceFile trace(traceFilePath());
    trace.append(line);
}
