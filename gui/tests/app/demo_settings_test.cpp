// The settings that `make run` writes for its demo (scripts/demo-settings),
// read back by the program's own loader: a local library at the folder given,
// whatever its name holds, and no update check at start.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/app_settings.h"

namespace {

// The script lies beside the fixtures, in the checkout's scripts/.
const QString kScript = QStringLiteral(SHELVIX_FIXTURES_DIR "/../scripts/demo-settings");

// Runs the script; its exit code, or -1 when it did not run to its end.
int runScript(const QStringList &arguments, QString *errors = nullptr)
{
    QProcess script;
    script.start(kScript, arguments);
    if (!script.waitForFinished(30000) || script.exitStatus() != QProcess::NormalExit)
        return -1;
    if (errors)
        *errors = QString::fromUtf8(script.readAllStandardError());
    return script.exitCode();
}

} // namespace

class DemoSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readByTheProgram_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("plain") << QStringLiteral("/home/someone/build/demo-library");
        QTest::newRow("spaces and quotes") << QStringLiteral("/home/O'Brien/my \"demo\" library");
        QTest::newRow("backslashes") << QStringLiteral("C:\\Users\\someone\\demo\\");
        QTest::newRow("printf and shell marks") << QStringLiteral("/tmp/%s %d %%/$HOME/`id`/$(id)");
        QTest::newRow("control characters") << QStringLiteral("/tmp/a\tb\nc\x01" "d");
        QTest::newRow("not ASCII") << QStringLiteral("/home/zoë/Bücher — 本");
        QTest::newRow("JSON in the name") << QStringLiteral("/x\",\"CheckForUpdates\":true,\"y\":\"");
    }

    void readByTheProgram()
    {
        QFETCH(QString, library);
        // A fresh settings folder each time, which the script makes.
        QTemporaryDir appData;
        QVERIFY(appData.isValid());
        qputenv("APPDATA", QFile::encodeName(appData.path() + QLatin1String("/not yet")));
        const QString file = AppSettings::settingsPath();

        QString errors;
        QCOMPARE(runScript({file, library}, &errors), 0);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));

        SettingsStatus status;
        const AppSettings settings = AppSettings::load(&status);
        QVERIFY2(status.fileError.isEmpty(), qPrintable(status.fileError));
        QCOMPARE(settings.LibrarySource.choice(), LibraryKind::Local);
        QCOMPARE(settings.LocalLibraryDir, library);
        QCOMPARE(settings.CheckForUpdates, false);
    }

    void wrongUseWritesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.path() + QLatin1String("/settings.json");
        QCOMPARE(runScript({file}), 2);
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(DemoSettingsTest)
#include "demo_settings_test.moc"
