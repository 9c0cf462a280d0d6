// The program as the user starts it: "--selftest" prints the core's version
// and exits; anything else starts the window.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/envelope.h"

// Starts the built program as a child process and judges it by its exit, its output and the files
// it leaves. selftest() checks that the exact argument, at several positions, ends the program
// with the version the linked core reports; notSelftest() checks that near misses keep it running.
// Both give the child the same folders under m_root, so selftest() has to run first: a window
// started by notSelftest() could leave settings there.
class SelftestProcessTest : public QObject
{
    Q_OBJECT

private:
    // Points the child's settings, cache, data and temporary folders below m_root instead of the
    // user's own, so APPDATA becomes the root's APPDATA subfolder. The offscreen platform lets the
    // window start without a display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char *name : {"APPDATA", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            const QString dir = m_root.path() + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(dir);
            env.insert(QLatin1String(name), dir);
        }
        return env;
    }

    static QByteArray expectedVersion()
    {
        QJsonValue data;
        QString error;
        // A failed parse gives an empty array, which selftest() refuses before it starts the
        // program, so a broken core cannot match a program that prints nothing.
        if (!parseEnvelope(shelvix_version(), data, error))
            return QByteArray();
        return QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
    }

    QTemporaryDir m_root;

private Q_SLOTS:
    void selftest_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("alone") << QStringList{QStringLiteral("--selftest")};
        QTest::newRow("after others") << QStringList{QStringLiteral("-x"), QStringLiteral("--selftest")};
        QTest::newRow("before others")
            << QStringList{QStringLiteral("--selftest"), QStringLiteral("--SELFTEST"), QStringLiteral("file")};
        QTest::newRow("empty argument first") << QStringList{QString(), QStringLiteral("--selftest")};
    }

    void selftest()
    {
        QFETCH(QStringList, args);
        const QByteArray expected = expectedVersion();
        QVERIFY(expected.contains("\"version\""));

        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(SHELVIX_APP_PATH), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // Exactly the compact JSON, no line end, nothing on stderr.
        QCOMPARE(p.readAllStandardOutput(), expected);
        QCOMPARE(p.readAllStandardError(), QByteArray());
        // No application was created, so no settings were written.
        QVERIFY(!QFile::exists(m_root.path() + QLatin1String("/APPDATA/com.marlox.Shelvix/settings.json")));
    }

    void notSelftest_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::newRow("capitals") << QStringLiteral("--SELFTEST");
        QTest::newRow("appended") << QStringLiteral("--selftestx");
        QTest::newRow("prefix only") << QStringLiteral("--self");
    }

    void notSelftest()
    {
        QFETCH(QString, arg);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(SHELVIX_APP_PATH), {arg});
        // waitForFinished() also returns false for a process that never started, so without this
        // check a wrong program path would pass as a running window.
        QVERIFY(p.waitForStarted());
        // The window runs until it is told to stop; the self-test would have
        // printed and exited by now.
        const bool finished = p.waitForFinished(3000);
        const QByteArray out = p.readAllStandardOutput();
        // Stopped before the checks, since a failing QVERIFY leaves the function at once.
        if (!finished) {
            p.kill();
            p.waitForFinished();
        }
        QVERIFY(!finished);
        QVERIFY(!out.contains("\"version\""));
    }
};

QTEST_GUILESS_MAIN(SelftestProcessTest)
#include "selftest_process_test.moc"
