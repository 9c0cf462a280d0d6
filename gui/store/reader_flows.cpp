#include "store/reader_flows.h"

#include "app/pool_call.h"
#include "core/reader_calls.h"
#include "core/reader_replies.h"
#include "diagnostics/error_log.h"
#include "settings/app_settings.h"

namespace {

constexpr int kProgressPollMs = 500;
constexpr int kMessageChars = 160;

QString noReader()
{
    return QStringLiteral("Kobo IP not set — enter it in Settings → Kobo");
}

QString shortened(const QString &message)
{
    return message.left(kMessageChars);
}

QString failed(const QString &message)
{
    return QStringLiteral("Kobo failed: %1").arg(shortened(message));
}

// The library as the look-up and the copy read it.
QByteArray libraryOf(const AppSettings &settings)
{
    return settings.sourceJson(false, false).toUtf8();
}

QString seconds(double ms)
{
    return QString::number(ms / 1000.0, 'f', 1);
}

} // namespace

// Every reader call below runs through runOnPool and is never cancelled: a
// result always comes back, also after the windows that asked have closed.

ReaderFlows::ReaderFlows(const AppSettings &settings, ErrorLog &log, QObject *parent)
    : QObject(parent), m_settings(settings), m_log(log)
{
    m_progressTimer.setInterval(kProgressPollMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &ReaderFlows::onKoboPoll);
}

void ReaderFlows::report(const QString &text, bool ok)
{
    Q_EMIT statusChanged(text, true, ok);
}

void ReaderFlows::openOnKobo(qint64 id, const QString &title, const QString &author)
{
    const QString ip = m_settings.activeKoboIp();
    if (ip.isEmpty()) {
        report(noReader());
        return;
    }
    const PendingKoboOpen request{id, title, author, ip};
    // While the question is outstanding a further book is looked up at once:
    // the user is asked about the fix only once.
    if (m_settings.KoboHandoffPromptDone || m_handoff != HandoffQuestion::None) {
        proceedOpenKobo(request);
        return;
    }
    m_pendingOpen = request;
    m_handoff = HandoffQuestion::Checking;
    report(QStringLiteral("Checking Kobo stacking fix…"));
    const QString password = m_settings.koboPassword(ip);
    runOnPool(this, [ip, password]() { return koboHandoffCheck(ip, password); },
              [this](const QJsonObject &reply) { onHandoffChecked(reply); });
}

void ReaderFlows::onHandoffChecked(const QJsonObject &reply)
{
    const HandoffCheckReply check = HandoffCheckReply::fromReply(reply);
    // A check that could not tell is not asked about again: the reader may
    // well be asleep, and reading goes ahead regardless.
    if (check.failed || check.installed) {
        settleHandoffQuestion();
        proceedOpenKobo(m_pendingOpen);
        return;
    }
    m_handoff = HandoffQuestion::Offered;
    Q_EMIT handoffOffer(m_pendingOpen.ip);
}

void ReaderFlows::answerHandoff(bool install)
{
    if (m_handoff != HandoffQuestion::Offered)
        return;
    if (!install) {
        settleHandoffQuestion();
        proceedOpenKobo(m_pendingOpen);
        return;
    }
    m_handoff = HandoffQuestion::Installing;
    report(QStringLiteral("Installing Kobo stacking fix…"));
    const QString ip = m_pendingOpen.ip;
    const QString password = m_settings.koboPassword(ip);
    runOnPool(this, [ip, password]() { return koboHandoffEnsure(ip, password); },
              [this](const QJsonObject &reply) { onHandoffEnsured(reply); });
}

void ReaderFlows::onHandoffEnsured(const QJsonObject &reply)
{
    settleHandoffQuestion();
    const HandoffInstallReply install = HandoffInstallReply::fromReply(reply);
    if (install.done())
        report(QStringLiteral("Stacking fix installed"), true);
    else
        report(QStringLiteral("Stacking fix install failed: %1").arg(install.detail));
    // The fix only spares KOReader instances: the book is opened either way.
    proceedOpenKobo(m_pendingOpen);
}

void ReaderFlows::settleHandoffQuestion()
{
    m_handoff = HandoffQuestion::None;
    Q_EMIT handoffSettled();
}

void ReaderFlows::proceedOpenKobo(const PendingKoboOpen &request)
{
    m_lastTitle = request.title;
    report(QStringLiteral("Looking for “%1” on Kobo…").arg(request.title));
    const QString password = m_settings.koboPassword(request.ip);
    const QByteArray library = libraryOf(m_settings);
    runOnPool(this, [request, password, library]() {
                  return koboResolveBook(request.ip, password, library, request.title, request.author,
                                         request.id);
              },
              [this](const QJsonObject &reply) { onBookResolved(KoboResolution::fromReply(reply)); });
}

void ReaderFlows::onBookResolved(const KoboResolution &resolution)
{
    switch (resolution.status) {
    case KoboStatus::Missing:
        // The title of the latest look-up: the window's questions are about it too.
        report(QStringLiteral("Not on Kobo: %1").arg(m_lastTitle));
        break;
    case KoboStatus::Failed:
        report(failed(resolution.message));
        break;
    case KoboStatus::Found:
    case KoboStatus::Opened:
    case KoboStatus::Other:
        break;
    }
    Q_EMIT koboResolved(resolution);
}

void ReaderFlows::openKoboPath(const QString &path)
{
    const QString ip = m_settings.activeKoboIp();
    if (ip.isEmpty()) {
        report(noReader());
        return;
    }
    const QString title = m_lastTitle;
    report(QStringLiteral("Opening “%1” on Kobo…").arg(title));
    const QString password = m_settings.koboPassword(ip);
    runOnPool(this, [ip, password, path]() { return koboOpenPath(ip, password, path); },
              [this, title](const QJsonObject &reply) {
                  onKoboPathOpened(KoboOutcome::fromReply(reply), title);
              });
}

void ReaderFlows::onKoboPathOpened(const KoboOutcome &outcome, const QString &title)
{
    if (outcome.status == KoboStatus::Opened)
        report(QStringLiteral("Opened on Kobo: %1").arg(title), true);
    else
        report(failed(outcome.message));
    Q_EMIT koboOutcome(outcome);
}

void ReaderFlows::syncOnKobo(qint64 id, const QString &title)
{
    report(QStringLiteral("Syncing “%1” to Kobo…").arg(title));
    const int copy = ++m_copySerial;
    m_copies.append({copy, title});
    Q_EMIT koboProgress(title, 0, 0);
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
    // No check for an address here: the core answers an empty one as a
    // failed copy, which is reported and logged like any other.
    const QString ip = m_settings.activeKoboIp();
    const QString password = m_settings.koboPassword(ip);
    const QByteArray library = libraryOf(m_settings);
    runOnPool(this, [ip, password, library, id]() { return koboSyncBook(ip, password, library, id); },
              [this, title, copy](const QJsonObject &reply) {
                  onKoboSynced(KoboOutcome::fromReply(reply), title, copy);
              });
}

void ReaderFlows::onKoboPoll()
{
    if (m_copies.isEmpty())
        return;
    // Every tick, also when nothing moved: the dialog tells a stall by the
    // time since the count last changed.
    const SyncProgress progress = SyncProgress::fromReply(koboSyncProgress());
    Q_EMIT koboProgress(m_copies.first().second, progress.done, progress.total);
}

void ReaderFlows::onKoboSynced(const KoboOutcome &outcome, const QString &title, int copy)
{
    for (qsizetype i = 0; i < m_copies.size(); ++i) {
        if (m_copies.at(i).first == copy) {
            m_copies.removeAt(i);
            break;
        }
    }
    if (m_copies.isEmpty())
        m_progressTimer.stop();

    // The counts and times of the log line are the core's counters after the
    // copy, not anything in its outcome.
    const SyncProgress progress = SyncProgress::fromReply(koboSyncProgress());
    const QString phases = QStringLiteral("phases conn=%1s auth=%2s xfer=%3s")
                               .arg(seconds(progress.connMs), seconds(progress.authMs),
                                    seconds(progress.xferMs));
    const QString done = QString::number(progress.done);
    const QString total = QString::number(progress.total);
    if (outcome.status == KoboStatus::Opened) {
        report(QStringLiteral("Opened on Kobo: %1").arg(title), true);
        m_log.append(QStringLiteral("kobo"),
                     QStringLiteral("sync \"%1\" opened %2/%3 bytes %4").arg(title, done, total, phases));
    } else {
        report(failed(outcome.message));
        m_log.append(QStringLiteral("kobo"), QStringLiteral("sync \"%1\" failed at %2/%3 bytes %4: %5")
                                                 .arg(title, done, total, phases, shortened(outcome.message)));
    }
    Q_EMIT koboOutcome(outcome);
}
