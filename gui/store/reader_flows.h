#ifndef SHELVIX_READER_FLOWS_H
#define SHELVIX_READER_FLOWS_H

// "Read on Kobo" behind the store: the stacking-fix question before the first
// look-up, the look-up of a library book on the active reader, opening a file
// there, and the copy of a missing book with its progress. Each step is one
// e-reader call on Qt's global thread pool with its own copies, back on the
// GUI thread through a watcher; only the copy's progress read runs on the GUI
// thread. The windows decide what a look-up means and call back in.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include "core/reader_replies.h"

class AppSettings;
class ErrorLog;

class ReaderFlows : public QObject
{
    Q_OBJECT

public:
    // settings is the store's record: the flows read the readers from it;
    // the store records and saves the settled stacking-fix question.
    ReaderFlows(const AppSettings &settings, ErrorLog &log, QObject *parent = nullptr);

    void openOnKobo(qint64 id, const QString &title, const QString &author);
    void openKoboPath(const QString &path);
    void syncOnKobo(qint64 id, const QString &title);
    // The answer to handoffOffer; without an offer outstanding it is ignored.
    void answerHandoff(bool install);

    bool copyRunning() const { return !m_copies.isEmpty(); }

Q_SIGNALS:
    // Always an e-reader status: the store sends it with kobo true.
    void statusChanged(const QString &text, bool kobo, bool ok);
    void handoffOffer(const QString &ip);
    // The stacking-fix question is settled for good: the store sets
    // KoboHandoffPromptDone and saves before the flow goes on.
    void handoffSettled();
    void koboResolved(const KoboResolution &resolution);
    void koboOutcome(const KoboOutcome &outcome);
    void koboProgress(const QString &title, qlonglong done, qlonglong total);

private:
    struct PendingKoboOpen
    {
        qint64 id = -1;
        QString title;
        QString author;
        QString ip;
    };

    // Where the stacking-fix question stands while it is not settled.
    enum class HandoffQuestion
    {
        None,       // nothing outstanding
        Checking,   // the check runs
        Offered,    // handoffOffer is waiting for its answer
        Installing, // the user accepted; the install runs
    };

    void report(const QString &text, bool ok = false);
    void settleHandoffQuestion();
    void proceedOpenKobo(const PendingKoboOpen &request);
    void onHandoffChecked(const QJsonObject &reply);
    void onHandoffEnsured(const QJsonObject &reply);
    void onBookResolved(const KoboResolution &resolution);
    void onKoboPathOpened(const KoboOutcome &outcome, const QString &title);
    void onKoboSynced(const KoboOutcome &outcome, const QString &title, int copy);
    void onKoboPoll();

    const AppSettings &m_settings;
    ErrorLog &m_log;
    PendingKoboOpen m_pendingOpen;
    HandoffQuestion m_handoff = HandoffQuestion::None;
    QString m_lastTitle;
    QTimer m_progressTimer;
    // Copies asked of the core and not yet answered, by number, with their
    // titles, oldest first. The core runs one at a time and refuses the others
    // at once, so the progress belongs to the oldest: a later request neither
    // takes over its title nor stops its poll.
    QList<QPair<int, QString>> m_copies;
    int m_copySerial = 0;
};

#endif
