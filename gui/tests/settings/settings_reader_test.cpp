// The settings dialog's reader Test and stacking-fix install against the
// stand-in reader that scripts/with-reader-sshd starts beside this test: Pass
// with the reader's password, Fail with another; the fix installed, then
// already there, and installs that fail shown as failed.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <stdlib.h>

#include "settings/app_settings.h"
#include "settings/settings_dialog.h"
#include "support/test_reader.h"

namespace {

QString kReaderIp()
{
    return QLatin1String(TestReader::kIp);
}

// Presses "Install stacking fix" and waits for its answer in the status line.
bool installStackingFix(SettingsDialog &dialog, const QString &ip)
{
    auto *install = dialog.findChild<QPushButton *>(QStringLiteral("stackingFixButton"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("koboStatus"));
    if (!install || !status)
        return false;
    install->click();
    if (install->isEnabled() || status->text() != QStringLiteral("Installing stacking fix on %1…").arg(ip))
        return false;
    return QTest::qWaitFor([install] { return install->isEnabled(); }, 60000);
}

} // namespace

class SettingsReaderTest : public QObject
{
    Q_OBJECT

    TestReader m_reader;

private Q_SLOTS:
    void init() { m_reader.reset(); }

    void readerTestPassesOnlyWithTheReadersPassword()
    {
        const QString password = qEnvironmentVariable("SHELVIX_TEST_SSH_PASSWORD");
        QVERIFY2(!password.isEmpty(), "run through scripts/with-reader-sshd");
        const QString ip = QStringLiteral("127.0.0.1");
        AppSettings settings;
        settings.KoboIps = {ip};
        settings.KoboIp = ip;
        settings.setKoboPassword(ip, password);
        SettingsDialog dialog(settings, nullptr);
        dialog.show();

        auto *test = dialog.findChild<QPushButton *>(QStringLiteral("koboTest"));
        auto *pill = dialog.findChild<QLabel *>(QStringLiteral("koboPill"));
        auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("koboPassword"));
        QVERIFY(test && pill && field);
        test->click();
        QTRY_COMPARE_WITH_TIMEOUT(pill->text(), QStringLiteral("Pass"), 60000);

        field->setText(QStringLiteral("not the reader's password"));
        test->click();
        QTRY_COMPARE_WITH_TIMEOUT(pill->text(), QStringLiteral("Fail"), 60000);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    }

    // Installed on the active reader, then found there: both settle the
    // question of Read on Kobo in the dialog's settings.
    void stackingFixInstalledThenAlready()
    {
        QVERIFY2(m_reader.isValid(), "run through scripts/with-reader-sshd");
        SettingsDialog dialog(TestReader::settingsFor(QString(), false), nullptr);
        dialog.show();
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("koboStatus"));
        QVERIFY(installStackingFix(dialog, kReaderIp()));
        QCOMPARE(status->text(), QStringLiteral("Stacking fix installed on 127.0.0.1"));
        QCOMPARE(status->styleSheet(), QStringLiteral("color: green"));
        QVERIFY(dialog.settings().KoboHandoffPromptDone);
        QVERIFY(QFile::exists(TestReader::patchPath()));

        QVERIFY(installStackingFix(dialog, kReaderIp()));
        QCOMPARE(status->text(), QStringLiteral("Stacking fix already on 127.0.0.1"));
        QCOMPARE(status->styleSheet(), QStringLiteral("color: green"));
    }

    // What the core reports as failed stays failed, whatever its text holds.
    void stackingFixInstallFails_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("startScript");
        QTest::addColumn<QString>("text"); // its start
        QTest::newRow("login refused")
            << "127.0.0.1" << "not the reader's" << true
            << "Stacking fix failed on 127.0.0.1: handoff install failed: SSH auth failed for 127.0.0.1 (password rejected)";
        QTest::newRow("a name that does not resolve, ok in it")
            << "ok.invalid" << "x" << true << "Stacking fix failed on ok.invalid: ";
        QTest::newRow("no start script to hook")
            << "127.0.0.1" << TestReader::password() << false
            << "Stacking fix failed on 127.0.0.1: handoff verify failed: missing";
    }

    void stackingFixInstallFails()
    {
        QFETCH(QString, ip);
        QFETCH(QString, password);
        QFETCH(bool, startScript);
        QFETCH(QString, text);
        QVERIFY2(m_reader.isValid(), "run through scripts/with-reader-sshd");
        if (!startScript)
            QVERIFY(QFile::remove(TestReader::startScriptPath()));
        AppSettings settings = TestReader::settingsFor(QString(), false);
        settings.KoboIp = ip;
        settings.KoboIps = {ip};
        settings.setKoboPassword(ip, password);
        SettingsDialog dialog(settings, nullptr);
        dialog.show();
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("koboStatus"));
        QVERIFY(installStackingFix(dialog, ip));
        QVERIFY2(status->text().startsWith(text), qPrintable(status->text()));
        const QString prefix = QStringLiteral("Stacking fix failed on %1: ").arg(ip);
        QVERIFY(status->text().size() <= prefix.size() + 120);
        QCOMPARE(status->styleSheet(), QStringLiteral("color: red"));
        QVERIFY(!dialog.settings().KoboHandoffPromptDone);
    }
};

// The core's data folder (the reader's pinned host key) and the home where
// default keys would be looked for are private, set before any thread runs.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    ::setenv("APPDATA", (home.path() + QStringLiteral("/appdata")).toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    SettingsReaderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_reader_test.moc"
