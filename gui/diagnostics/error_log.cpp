#include "diagnostics/error_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSysInfo>

namespace {

QString oneLine(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s.trimmed();
}

} // namespace

ErrorLog::ErrorLog(const QString &dir, qint64 cap)
    : m_path(dir + QStringLiteral("/errors.log")), m_cap(cap)
{
    QDir().mkpath(dir);
}

void ErrorLog::append(const QString &tag, const QString &message)
{
    QMutexLocker lock(&m_mutex);
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    // One arg() call for all three, so a "%1" in a title or path stays as it is.
    const QString line = QStringLiteral("%1 [%2] %3\n")
                             .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                  oneLine(tag), oneLine(message));
    file.write(line.toUtf8());
    file.close();
    trimToCap();
}

void ErrorLog::trimToCap()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    if (size <= m_cap)
        return;
    const QByteArray content = file.readAll();
    file.close();

    const qint64 keep = m_cap / 4 * 3;
    const qsizetype from = qMax<qsizetype>(0, content.size() - keep);
    const qsizetype lineFeed = content.indexOf('\n', from);
    const QByteArray kept = lineFeed >= 0 ? content.mid(lineFeed + 1) : content.right(keep);

    // Through a save file: a cut that fails halfway must not empty the log.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    // commit alone would also rename a short or unflushed file.
    if (out.write(kept) == kept.size() && out.flush())
        out.commit();
}

QString ErrorLog::startupMessage(const QString &appVersion, const QString &sourceDescription)
{
    return QStringLiteral("Shelvix %1 Qt %2 %3 %4 source %5")
        .arg(appVersion, QString::fromLatin1(qVersion()), QSysInfo::prettyProductName(),
             QSysInfo::currentCpuArchitecture(), sourceDescription);
}
