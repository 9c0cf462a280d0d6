// The typed views of the e-reader replies: which status a reply has, when a
// stacking-fix check counts as failed or installed, what an install reports,
// and the copy's counters read with their fallbacks.

#include <QJsonObject>
#include <QtTest>

#include "core/reader_replies.h"

Q_DECLARE_METATYPE(KoboStatus)
Q_DECLARE_METATYPE(HandoffInstallReply::State)

class ReaderRepliesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void status_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<KoboStatus>("status");
        QTest::newRow("opened") << QJsonObject{{"status", "opened"}} << KoboStatus::Opened;
        QTest::newRow("found") << QJsonObject{{"status", "found"}} << KoboStatus::Found;
        QTest::newRow("missing") << QJsonObject{{"status", "missing"}} << KoboStatus::Missing;
        QTest::newRow("failed") << QJsonObject{{"status", "failed"}} << KoboStatus::Failed;
        QTest::newRow("another case") << QJsonObject{{"status", "Opened"}} << KoboStatus::Other;
        QTest::newRow("padded") << QJsonObject{{"status", " found"}} << KoboStatus::Other;
        QTest::newRow("no status") << QJsonObject{{"path", "/a"}} << KoboStatus::Other;
        QTest::newRow("not a text") << QJsonObject{{"status", 1}} << KoboStatus::Other;
    }

    void status()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(KoboStatus, status);
        QCOMPARE(koboStatus(reply), status);
    }

    // "installed" is the core's word alone: output that says "ok" beside a
    // failed run is not read again here.
    void handoffCheck_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << QJsonObject{{"code", 0}, {"installed", true}, {"output", "ok"}} << false << true;
        QTest::newRow("missing") << QJsonObject{{"code", 0}, {"installed", false}, {"output", "missing"}} << false
                                 << false;
        QTest::newRow("no code") << QJsonObject{{"installed", false}, {"output", "missing"}} << true << false;
        QTest::newRow("login failed, ok in its text")
            << QJsonObject{{"code", 255}, {"installed", false}, {"output", "ok.invalid refused"}} << true << false;
        QTest::newRow("code as text") << QJsonObject{{"code", "0"}, {"installed", false}} << true << false;
        QTest::newRow("code with a fraction") << QJsonObject{{"code", 0.5}, {"installed", false}} << true << false;
        QTest::newRow("installed as text") << QJsonObject{{"code", 0}, {"installed", "true"}} << false << false;
        QTest::newRow("the failure object")
            << QJsonObject{{"status", "failed"}, {"message", "not configured: Kobo IP"}, {"code", 0}} << true << false;
    }

    void handoffCheck()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, failed);
        QFETCH(bool, installed);
        const HandoffCheckReply check = HandoffCheckReply::fromReply(reply);
        QCOMPARE(check.failed, failed);
        QCOMPARE(check.installed, installed);
    }

    void handoffInstall_data()
    {
        const QString long300 = QString(120, QLatin1Char('a')) + QString(180, QLatin1Char('b'));
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<HandoffInstallReply::State>("state");
        QTest::addColumn<QString>("detail");
        using State = HandoffInstallReply::State;
        QTest::newRow("installed") << QJsonObject{{"state", "installed"}, {"output", "ok"}} << State::Installed << "";
        QTest::newRow("already") << QJsonObject{{"state", "already"}, {"output", "ok"}} << State::Already << "";
        QTest::newRow("failed call: its message, 120 kept")
            << QJsonObject{{"status", "failed"}, {"message", long300}, {"output", "x"}, {"code", -1}} << State::Failed
            << long300.left(120);
        QTest::newRow("another state: the output")
            << QJsonObject{{"state", "half"}, {"output", "mkdir: can't create"}, {"message", "x"}} << State::Failed
            << "mkdir: can't create";
        QTest::newRow("nothing") << QJsonObject() << State::Failed << "";
    }

    void handoffInstall()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(HandoffInstallReply::State, state);
        QFETCH(QString, detail);
        const HandoffInstallReply install = HandoffInstallReply::fromReply(reply);
        QCOMPARE(install.state, state);
        QCOMPARE(install.done(), state != HandoffInstallReply::State::Failed);
        QCOMPARE(install.detail, detail);
    }

    void syncProgress_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("connMs");
        QTest::newRow("counts")
            << QJsonObject{{"done", 524288}, {"total", 3145728}, {"t_conn_ms", 40}, {"t_auth_ms", 9}, {"t_xfer_ms", 800}}
            << qint64(524288) << qint64(3145728) << 40.0;
        QTest::newRow("beyond 2^53") << QJsonObject{{"done", qint64(1) << 60}, {"total", (qint64(1) << 60) + 1}}
                                     << (qint64(1) << 60) << ((qint64(1) << 60) + 1) << 0.0;
        QTest::newRow("fractions truncated") << QJsonObject{{"done", 10.9}, {"total", 20.2}, {"t_conn_ms", 1.5}}
                                             << qint64(10) << qint64(20) << 1.5;
        QTest::newRow("texts and gaps") << QJsonObject{{"done", "5"}, {"t_conn_ms", "7"}} << qint64(0) << qint64(0)
                                        << 0.0;
        QTest::newRow("out of range") << QJsonObject{{"done", 1e30}, {"total", -1e30}} << qint64(0) << qint64(0)
                                      << 0.0;
        QTest::newRow("the failure object") << QJsonObject{{"status", "failed"}, {"message", "x"}, {"code", -1}}
                                            << qint64(0) << qint64(0) << 0.0;
    }

    void syncProgress()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(double, connMs);
        const SyncProgress progress = SyncProgress::fromReply(reply);
        QCOMPARE(progress.done, done);
        QCOMPARE(progress.total, total);
        QCOMPARE(progress.connMs, connMs);
    }
};

QTEST_MAIN(ReaderRepliesTest)
#include "reader_replies_test.moc"
