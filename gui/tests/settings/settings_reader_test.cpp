// The settings dialog's reader Test against the stand-in reader that
// scripts/with-reader-sshd starts beside this test: Pass with the reader's
// password, Fail with another.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <stdlib.h>

#include "settings/app_settings.h"
#include "settings/settings_dialog.h"

class SettingsReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
