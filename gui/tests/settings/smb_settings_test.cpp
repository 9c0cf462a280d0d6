// "Test SMB" and "Test Calibre" of the settings dialog against a real Samba
// server on the loopback (see smb_share_library.h), through the real core:
// a pass needs the login, the share and a Calibre database in the folder;
// anything short of that shows the failed pill, and nothing more.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThreadPool>
#include <QtTest>

#include <memory>

#include "settings/settings_dialog.h"
#include "support/smb_share_library.h"
#include "support/store_test_env.h"

namespace {

template <typename T> T *part(QWidget &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

struct SmbFields
{
    QString host;
    QString share;
    QString path;
    QString user;
    QString password;
};

SmbFields rightFields(const QString &path)
{
    return {smbHost(), QString::fromStdString(shelvix::testing::SmbTestServer::share()), path,
            QString::fromStdString(shelvix::testing::SmbTestServer::user()), kSmbPassword};
}

// Fills the file-server fields as a user would, with the SMB source chosen
// (the dialog starts on Local with a folder that does not exist, so a pass
// can only come from the server).
void fillIn(SettingsDialog &dialog, const SmbFields &fields)
{
    part<QRadioButton>(dialog, "smbRadio")->click();
    part<QLineEdit>(dialog, "hostEdit")->setText(fields.host);
    part<QLineEdit>(dialog, "shareEdit")->setText(fields.share);
    part<QLineEdit>(dialog, "pathEdit")->setText(fields.path);
    part<QLineEdit>(dialog, "userEdit")->setText(fields.user);
    part<QLineEdit>(dialog, "passwordEdit")->setText(fields.password);
}

AppSettings startingOnLocal(const QString &missingDir)
{
    AppSettings s;
    s.LibrarySource = LibraryKind::Local;
    s.LocalLibraryDir = missingDir;
    return s;
}

// Clicks the button and waits for its pill to change from what it showed.
QString runTest(SettingsDialog &dialog, const char *button, const char *pill)
{
    QLabel *shown = part<QLabel>(dialog, pill);
    shown->clear();
    part<QPushButton>(dialog, button)->click();
    if (!QTest::qWaitFor([&] { return !shown->text().isEmpty(); }, 30000))
        return QStringLiteral("(no result)");
    return shown->text();
}

QString pillStyle(bool passed)
{
    return QStringLiteral("font-weight: bold; color: %1").arg(passed ? "green" : "red");
}

} // namespace

class SmbSettingsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreTestEnv> m_env;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(smbServer());
        QVERIFY2(smbServer()->ok(), smbServer()->failure().c_str());
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        QVERIFY(putFixtureLibrary(QStringLiteral("calibre")));
        // A folder with a file by the database's name that is no database.
        QVERIFY(smbServer()->put_file("broken/metadata.db", "not a database"));
        QVERIFY(smbServer()->put_file("empty/readme.txt", "no library here"));
    }

    void cleanup() { QVERIFY(QThreadPool::globalInstance()->waitForDone(60000)); }

    void smbTests_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("passed");

        QTest::newRow("library folder") << "" << "" << true;
        QTest::newRow("database path") << "path" << "calibre/metadata.db" << true;
        QTest::newRow("folder with slashes") << "path" << "/calibre/" << true;
        QTest::newRow("wrong password") << "password" << "wrong" << false;
        QTest::newRow("password without its last letter")
            << "password" << kSmbPassword.chopped(1) << false;
        QTest::newRow("no password") << "password" << "" << false;
        QTest::newRow("unknown user") << "user" << "nobody-here" << false;
        QTest::newRow("missing share") << "share" << "no-such-share" << false;
        QTest::newRow("missing library folder") << "path" << "no-such-folder" << false;
        QTest::newRow("folder without a database") << "path" << "empty" << false;
        QTest::newRow("not a Calibre database") << "path" << "broken" << false;
    }

    void smbTests()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, passed);

        SmbFields fields = rightFields(QStringLiteral("calibre"));
        if (field == QLatin1String("path"))
            fields.path = value;
        else if (field == QLatin1String("password"))
            fields.password = value;
        else if (field == QLatin1String("user"))
            fields.user = value;
        else if (field == QLatin1String("share"))
            fields.share = value;

        SettingsDialog dialog(startingOnLocal(m_env->root() + QStringLiteral("/no-local-library")),
                              nullptr);
        fillIn(dialog, fields);

        const QString expected = passed ? QStringLiteral("Pass") : QStringLiteral("Fail");
        // Both buttons test the library the fields describe.
        for (const auto &[button, pill] : {std::pair{"testSmbButton", "smbPill"},
                                           std::pair{"testCalibreButton", "calibrePill"}}) {
            QCOMPARE(runTest(dialog, button, pill), expected);
            // The pill is all the dialog shows of the outcome.
            QCOMPARE(part<QLabel>(dialog, pill)->styleSheet(), pillStyle(passed));
            QVERIFY(part<QLabel>(dialog, pill)->toolTip().isEmpty());
        }
        QVERIFY(part<QLabel>(dialog, "localPill")->text().isEmpty());

        // Save keeps what was tested.
        dialog.accept();
        const AppSettings saved = dialog.settings();
        QCOMPARE(saved.LibrarySource.choice(), LibraryKind::Smb);
        QCOMPARE(saved.smbPassword(fields.host), fields.password.isEmpty() ? QString() : fields.password);
    }

    // A later test of the same library reads the server as it is now, not the
    // copy of the database the core kept from the last one.
    void aTestReadsTheServerAfresh()
    {
        QVERIFY(putFixtureLibrary(QStringLiteral("changing")));
        SettingsDialog dialog(startingOnLocal(m_env->root() + QStringLiteral("/no-local-library")),
                              nullptr);
        fillIn(dialog, rightFields(QStringLiteral("changing")));
        QCOMPARE(runTest(dialog, "testSmbButton", "smbPill"), QStringLiteral("Pass"));

        QVERIFY(smbServer()->put_file("changing/metadata.db", "no longer a database"));
        QCOMPARE(runTest(dialog, "testSmbButton", "smbPill"), QStringLiteral("Fail"));
        QCOMPARE(runTest(dialog, "testCalibreButton", "calibrePill"), QStringLiteral("Fail"));

        QVERIFY(putFixtureLibrary(QStringLiteral("changing")));
        QCOMPARE(runTest(dialog, "testSmbButton", "smbPill"), QStringLiteral("Pass"));
    }

    // Fields edited after a failed test are the ones the next test uses.
    void aCorrectedFieldPassesNext()
    {
        SettingsDialog dialog(startingOnLocal(m_env->root() + QStringLiteral("/no-local-library")),
                              nullptr);
        SmbFields fields = rightFields(QStringLiteral("calibre"));
        fields.password = QStringLiteral("wrong");
        fillIn(dialog, fields);
        QCOMPARE(runTest(dialog, "testSmbButton", "smbPill"), QStringLiteral("Fail"));
        part<QLineEdit>(dialog, "passwordEdit")->setText(kSmbPassword);
        QCOMPARE(runTest(dialog, "testSmbButton", "smbPill"), QStringLiteral("Pass"));
        part<QLineEdit>(dialog, "shareEdit")->setText(QStringLiteral("no-such-share"));
        QCOMPARE(runTest(dialog, "testSmbButton", "smbPill"), QStringLiteral("Fail"));
    }
};

int main(int argc, char **argv)
{
    return runWithSmbServer<SmbSettingsTest>(argc, argv);
}

#include "smb_settings_test.moc"
