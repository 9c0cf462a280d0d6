// The settings dialog against the real settings record and the real core on
// a private copy of the fixture library. The screen is 900 pixels tall (see
// main). savedSettingsRoundTrip also runs under with-keyring with
// SHELVIX_CREDENTIAL_TEST=keyring (see CMakeLists.txt); elsewhere the
// session bus points nowhere and the credential store is out of reach.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "support/fixture_library.h"
#include "support/hanging_library.h"
#include "support/offscreen_screen.h"
#include "support/shown_text.h"
#include "core/connection_check.h"
#include "core/reader_calls.h"
#include "settings/app_settings_json.h"
#include "settings/settings_dialog.h"
#include "settings/stacking_fix_report.h"
#include "support/store_test_env.h"
#include "support/written_settings.h"

namespace {

// Compared as a whole string by rowStars(), so it has to match the dialog's style sheet character
// for character.
const QString kGoldStar = QStringLiteral("color: goldenrod; font-weight: bold; font-size: 14pt;");

// Finds a widget by its object name and gives null when there is none. Callers use the result
// unchecked, so the names and widget types in the dialog are part of what these tests rely on.
// Meant for widgets that exist once; for the reader rows, which are rebuilt, use live().
template <typename T> T *part(QWidget &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

// The widgets of the rows as they stand: rows taken away by a rebuild are
// hidden at once, so the explicitly hidden ones do not count.
template <typename T> QList<T *> live(QWidget &dialog, const char *name)
{
    // Deletes widgets that wait for their deferred deletion, which would otherwise happen when an
    // event loop runs. A pointer kept from before a rebuild may therefore dangle after this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<T *> found;
    for (T *w : dialog.findChildren<T *>(QLatin1String(name))) {
        // isHidden() alone is not enough: it is also true for widgets that have not been shown
        // yet, as in a dialog that a test never calls show() on. The attribute tells an explicit
        // hide from that state.
        if (!(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            found << w;
    }
    return found;
}

// The widgets of one reader row. The pointers hold until the next rebuild, so the tests call
// koboRows() again after a click that may cause one.
struct KoboRow
{
    QPushButton *star;
    QLineEdit *address;
    QLineEdit *password;
    QPushButton *show;
    QPushButton *test;
    QLabel *pill;
    QPushButton *remove;
};

// Puts the rows together by position: the i-th star, address, password and so on belong to one
// row. This depends on each row having one widget of every name, found in the same order. The
// stars set the number of rows, and value() gives null instead of reading past the end where
// another list is shorter.
QList<KoboRow> koboRows(QWidget &dialog)
{
    const auto stars = live<QPushButton>(dialog, "koboStar");
    const auto addresses = live<QLineEdit>(dialog, "koboAddress");
    const auto passwords = live<QLineEdit>(dialog, "koboPassword");
    const auto shows = live<QPushButton>(dialog, "koboShow");
    const auto tests = live<QPushButton>(dialog, "koboTest");
    const auto pills = live<QLabel>(dialog, "koboPill");
    const auto removes = live<QPushButton>(dialog, "koboDelete");
    QList<KoboRow> rows;
    for (int i = 0; i < stars.size(); ++i)
        rows.append({stars.value(i), addresses.value(i), passwords.value(i), shows.value(i),
                     tests.value(i), pills.value(i), removes.value(i)});
    return rows;
}

// Takes the text in the fields, not the addresses in the record, so a test can compare the two.
QStringList rowAddresses(QWidget &dialog)
{
    QStringList out;
    for (const KoboRow &row : koboRows(dialog))
        out << row.address->text();
    return out;
}

// One text per row: its address and whether it carries the gold star.
QStringList rowStars(QWidget &dialog)
{
    QStringList out;
    for (const KoboRow &row : koboRows(dialog)) {
        // Symbol and style have to agree. A row with the gold symbol but no gold style, or the
        // reverse, comes out as "b ?" and fails any comparison, instead of passing for one of the
        // two proper states.
        const bool gold = row.star->text() == QStringLiteral("★") && row.star->styleSheet() == kGoldStar;
        const bool plain = row.star->text() == QStringLiteral("☆") && row.star->styleSheet().isEmpty();
        out << row.address->text() + (gold ? QStringLiteral(" ★") : plain ? QString() : QStringLiteral(" ?"));
    }
    return out;
}

// Uses key events because setText() does not emit textEdited, the signal for changes made by the
// user. An empty text leaves the field empty.
void typeInto(QLineEdit *field, const QString &text)
{
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
}

// Return makes the line edit report that editing is finished, which is when an address is taken
// over. The row may be rebuilt by that, so the field passed in should not be used afterwards.
void editAddress(QLineEdit *field, const QString &text)
{
    field->setFocus();
    typeInto(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Goes through the entry field and the button as a user would, so trimming, the check for
// duplicates and the status text are all exercised.
void addReader(QWidget &dialog, const QString &ip)
{
    part<QLineEdit>(dialog, "koboIpEdit")->setText(ip);
    part<QPushButton>(dialog, "koboAddButton")->click();
}

// The default is given separately from the list, so that a test can leave it empty or blank while
// readers are listed.
AppSettings withReaders(const QStringList &ips, const QString &defaultIp)
{
    AppSettings s;
    s.KoboIps = ips;
    s.KoboIp = defaultIp;
    return s;
}

// Fills every field with a value of its own. The port is 1445 and not the usual 445, so a dialog
// that reset it would be caught.
AppSettings withServer(const QString &host, const QString &password)
{
    AppSettings s;
    SmbServer server;
    server.Label = QStringLiteral("Home");
    server.Host = host;
    server.Port = 1445;
    server.User = QStringLiteral("bob");
    server.Domain = QStringLiteral("WORK");
    server.Shares = {{QStringLiteral("books"), QStringLiteral("calibre")}};
    s.SmbServers = {server};
    s.setSmbPassword(host, password);
    return s;
}

// A key's value as the record writes it to the file.
QJsonValue writtenValue(const AppSettings &s, const char *key)
{
    // Goes through the written JSON because a stored number without a theme, such as 7, cannot be
    // seen in the choice alone.
    return writtenJson(s).value(QLatin1String(key));
}

// The choices as the record writes them, a value kept from the file included.
QString choicesAsWritten(const AppSettings &s)
{
    const QJsonObject record = writtenJson(s);
    QStringList out;
    // Going through a variant turns texts and numbers alike into strings, so the theme comes out
    // as, for example, "ThemePreference=2".
    for (const char *key : {"LibrarySource", "ThemePreference", "BrowseMode", "SortOrder", "ViewMode"})
        out << QLatin1String(key) + QLatin1Char('=') + record.value(QLatin1String(key)).toVariant().toString();
    return out.join(QLatin1Char(' '));
}

// Everything but the passwords, one text per field, so a failed comparison
// names the field.
QStringList recordWithoutPasswords(const AppSettings &s)
{
    // The window geometry is binary and goes in as hex, so that a difference can be read in the
    // test output. The flags appear as 0 or 1.
    QStringList out{choicesAsWritten(s), s.LocalLibraryDir, s.KoboIp, s.KoboIps.join(QLatin1Char('|')),
                    QString::number(s.KoboHandoffPromptDone),
                    QString::number(s.CheckForUpdates), QString::number(s.DiagLogging),
                    QString::fromLatin1(s.WindowGeometry.toHex())};
    for (const SmbServer &v : s.SmbServers) {
        out << QStringLiteral("server %1|%2|%3|%4|%5").arg(v.Label, v.Host).arg(v.Port).arg(v.User, v.Domain);
        // The shares come right after their server, so a share that moved to another server shows
        // up as a difference too.
        for (const SmbShare &share : v.Shares)
            out << QStringLiteral("share %1|%2").arg(share.Name, share.CalibreMetadataPath);
    }
    return out;
}

// The two password objects are added as compact JSON. QJsonObject keeps its keys sorted, so two
// records with the same passwords give the same text whatever order these were set in.
QStringList record(const AppSettings &s)
{
    return recordWithoutPasswords(s)
        << QString::fromUtf8(QJsonDocument(s.Passwords).toJson(QJsonDocument::Compact))
        << QString::fromUtf8(QJsonDocument(s.KoboPasswords).toJson(QJsonDocument::Compact));
}

bool poolIdle()
{
    // Keeps the event loop running while it waits, so results of finished tasks are delivered
    // meanwhile. Gives false when a task is still running after 60 seconds.
    return QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                           60000);
}

// Answers the folder picker that the dialog opens from inside its event loop:
// with the folder given, or cancelled when it is empty.
class PickerAnswer : public QObject
{
public:
    // Has to exist before the click that opens the picker, because that click does not return
    // until the picker is closed. The timer fires inside the picker's own event loop.
    explicit PickerAnswer(const QString &folder) : m_folder(folder)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // No modal widget, or one of another kind, means that the picker is not up yet; the
            // next tick, 10 ms later, looks again.
            auto *picker = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!picker)
                return;
            // Stopped before the picker is answered, so that no further tick can answer it twice.
            m_timer.stop();
            seen = picker->windowTitle();
            if (m_folder.isEmpty()) {
                picker->reject();
            } else {
                picker->setDirectory(m_folder);
                // Called by name because accept() is protected in QFileDialog, though it can be
                // invoked as a slot.
                QMetaObject::invokeMethod(picker, "accept");
            }
        });
        m_timer.start(10);
    }
    // The title of the picker that was answered. It stays empty when none appeared, so comparing
    // it also proves that the dialog opened one.
    QString seen;

private:
    QString m_folder;
    QTimer m_timer;
};

} // namespace

// The dialogs are built on the stack and driven without exec(). A test clicks and types, then
// compares settings(), the dialog's working record, with what was entered. Reader, theme and check
// box changes are looked up there right away; the source and server fields are looked up after
// accept() or after a test button collected them.
class SettingsDialogTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreTestEnv> m_env;
    // One copy shared by all functions. A test that damages its library, as
    // testsReadTheLibraryAfresh does, has to make its own.
    std::unique_ptr<FixtureLibrary> m_library;

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        m_library = std::make_unique<FixtureLibrary>();
        QVERIFY(m_library->isValid());
    }

    // Runs after each function and each data row. Waiting for the pool keeps a connection test
    // started by one dialog from running into the next function, and installWithoutActiveReader
    // counts on an idle pool. Removing the file lets cancelChangesNothing conclude from a missing
    // file that nothing was saved.
    void cleanup()
    {
        QVERIFY(poolIdle());
        QFile::remove(AppSettings::settingsPath());
    }

    // ---- library source and file server

    void sourceRadio_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("local");
        // The only text that selects the local source. The comparison is exact: "Local" with a
        // capital, an empty text and "smb" all lead to the SMB button.
        QTest::newRow("local") << "local" << true;
        QTest::newRow("capital Local") << "Local" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("smb") << "smb" << false;
    }

    void sourceRadio()
    {
        QFETCH(QString, source);
        QFETCH(bool, local);
        AppSettings s;
        // Read through the JSON reader, so that a text which names no source, such as "Local",
        // gets into the record the way it would from a file.
        readSettingsJson({{QStringLiteral("LibrarySource"), source}}, s);
        s.LocalLibraryDir = QStringLiteral("/books");
        SettingsDialog dialog(s, nullptr);
        QCOMPARE(part<QRadioButton>(dialog, "localRadio")->isChecked(), local);
        QCOMPARE(part<QRadioButton>(dialog, "smbRadio")->isChecked(), !local);
        QCOMPARE(part<QLineEdit>(dialog, "localDirEdit")->isEnabled(), local);
        // The folder is shown even when the field is disabled, so switching the source does not
        // lose it.
        QCOMPARE(part<QLineEdit>(dialog, "localDirEdit")->text(), QStringLiteral("/books"));

        // The field follows the radio buttons; Browse and Test never turn off.
        part<QRadioButton>(dialog, local ? "smbRadio" : "localRadio")->click();
        QCOMPARE(part<QLineEdit>(dialog, "localDirEdit")->isEnabled(), !local);
        QVERIFY(part<QPushButton>(dialog, "browseButton")->isEnabled());
        QVERIFY(part<QPushButton>(dialog, "testLocalButton")->isEnabled());
        dialog.accept();
        // The other button was clicked above, so the saved source is the opposite of the one the
        // dialog started with.
        QCOMPARE(dialog.settings().LibrarySource.choice(), local ? LibraryKind::Smb : LibraryKind::Local);
        // The dialog names the source: a text kept from the file is not written back.
        QVERIFY(!dialog.settings().LibrarySource.unnamedValue());
    }

    // The rows show which input decides. Test in the folder group reads the folder whatever is
    // checked; the SMB and Calibre buttons are tried with the radio button on Local, where they
    // read the folder as well.
    void libraryTests_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("localChecked");
        QTest::addColumn<bool>("missingFolder");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("result");

        QTest::newRow("Test, library folder") << "testLocalButton" << true << false << "localPill" << "Pass";
        QTest::newRow("Test, missing folder") << "testLocalButton" << true << true << "localPill" << "Fail";
        QTest::newRow("Test with SMB checked tests the folder")
            << "testLocalButton" << false << false << "localPill" << "Pass";
        // Passes although no server is there: with Local checked this button reads the folder. The
        // last row clicks the same button with SMB checked and fails.
        QTest::newRow("Test SMB with Local checked") << "testSmbButton" << true << false << "smbPill" << "Pass";
        QTest::newRow("Test Calibre with Local checked")
            << "testCalibreButton" << true << false << "calibrePill" << "Pass";
        QTest::newRow("Test Calibre, missing folder")
            << "testCalibreButton" << true << true << "calibrePill" << "Fail";
        // No server listens on 127.0.0.1:445; smb_settings_test has a real one.
        QTest::newRow("Test SMB with SMB checked") << "testSmbButton" << false << false << "smbPill" << "Fail";
    }

    // Clicks one test button and checks that the answer lands in the expected pill and nowhere
    // else.
    void libraryTests()
    {
        QFETCH(QString, button);
        QFETCH(bool, localChecked);
        QFETCH(bool, missingFolder);
        QFETCH(QString, pill);
        QFETCH(QString, result);

        AppSettings s = withServer(QStringLiteral("127.0.0.1"), QStringLiteral("pw"));
        s.LibrarySource = localChecked ? LibraryKind::Local : LibraryKind::Smb;
        SettingsDialog dialog(s, nullptr);
        // Typed into the field and not put into the record beforehand, so the test has to work
        // with what the dialog shows at the moment of the click.
        part<QLineEdit>(dialog, "localDirEdit")
            ->setText(missingFolder ? m_env->root() + QStringLiteral("/no-such-library") : m_library->dir());
        const QStringList pills{"localPill", "smbPill", "calibrePill"};
        for (const QString &name : pills)
            QVERIFY(part<QLabel>(dialog, qPrintable(name))->text().isEmpty());

        part<QPushButton>(dialog, qPrintable(button))->click();
        QLabel *shown = part<QLabel>(dialog, qPrintable(pill));
        // The answer comes from a worker and arrives through the event loop. Waiting for any text,
        // then comparing once, also means that these pills must not show an interim text first.
        QTRY_VERIFY_WITH_TIMEOUT(!shown->text().isEmpty(), 30000);
        QCOMPARE(shown->text(), result);
        QCOMPARE(shown->styleSheet(), QStringLiteral("font-weight: bold; color: %1")
                                          .arg(result == "Pass" ? "green" : "red"));
        // The two other pills have to stay empty, or a user could take the answer for that of
        // another test.
        for (const QString &name : pills) {
            if (name != pill)
                QVERIFY2(part<QLabel>(dialog, qPrintable(name))->text().isEmpty(), qPrintable(name));
        }
        // Whatever the test did to the source, Save takes it from the radio buttons.
        dialog.accept();
        QCOMPARE(dialog.settings().LibrarySource.choice(), localChecked ? LibraryKind::Local : LibraryKind::Smb);
    }

    // A test reads the library as it is now, never a copy the core kept
    // from an earlier read of the same folder.
    void testsReadTheLibraryAfresh()
    {
        // A copy of its own, because the database is deleted below and the shared library is still
        // needed by other functions.
        const FixtureLibrary library;
        QVERIFY(library.isValid());
        SettingsDialog dialog(localSettings(library.dir()), nullptr);
        QLabel *local = part<QLabel>(dialog, "localPill");
        QLabel *calibre = part<QLabel>(dialog, "calibrePill");
        part<QPushButton>(dialog, "testLocalButton")->click();
        part<QPushButton>(dialog, "testCalibreButton")->click();
        // Both tests must have read the library successfully before the file goes. Otherwise there
        // would be no earlier read whose kept copy could give a false Pass.
        QTRY_COMPARE_WITH_TIMEOUT(local->text(), QStringLiteral("Pass"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(calibre->text(), QStringLiteral("Pass"), 30000);

        QVERIFY(QFile::remove(library.dir() + QStringLiteral("/metadata.db")));
        part<QPushButton>(dialog, "testLocalButton")->click();
        part<QPushButton>(dialog, "testCalibreButton")->click();
        // The pills may still say Pass from the first round, so this waits for the text to change
        // and does not accept the first text it sees.
        QTRY_COMPARE_WITH_TIMEOUT(local->text(), QStringLiteral("Fail"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(calibre->text(), QStringLiteral("Fail"), 30000);
    }

    // The open dialog is the control case: it shows that the held test does deliver a Fail, so the
    // empty pill of the closed dialog means that the answer was dropped and not that none came.
    void resultAfterCloseIsDropped_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("dialog closed") << true;
        QTest::newRow("dialog open") << false;
    }

    void resultAfterCloseIsDropped()
    {
        QFETCH(bool, close);
        // Holds back the read of the library, so the dialog is closed while the test is still
        // running and not by chance after it.
        HangingLibrary hanging;
        QVERIFY(hanging.isValid());
        SettingsDialog dialog(localSettings(hanging.dir()), nullptr);
        dialog.show();
        QLabel *pill = part<QLabel>(dialog, "localPill");
        part<QPushButton>(dialog, "testLocalButton")->click();
        if (close)
            dialog.reject();
        // The held read fails, the library does not open.
        QVERIFY(hanging.releaseUntilIdle());
        // True at once for the closed dialog, which has no text to wait for. The pool is already
        // idle by then.
        QTRY_VERIFY_WITH_TIMEOUT(close || !pill->text().isEmpty(), 30000);
        // Delivers what the finished worker may still have queued; a late write to the pill would
        // happen here.
        QCoreApplication::processEvents();
        QCOMPARE(pill->text(), close ? QString() : QStringLiteral("Fail"));
        // After closing, no watcher may be left among the dialog's children. For the open dialog
        // nothing is demanded.
        QVERIFY(dialog.findChildren<QFutureWatcherBase *>().isEmpty() || !close);
    }

    void browse_data()
    {
        QTest::addColumn<bool>("pick");
        QTest::newRow("folder picked") << true;
        QTest::newRow("picker cancelled") << false;
    }

    void browse()
    {
        QFETCH(bool, pick);
        SettingsDialog dialog(localSettings(QStringLiteral("/typed/before")), nullptr);
        dialog.show();
        // Created before the click, which blocks until the picker is answered. An empty folder
        // makes it cancel.
        PickerAnswer answer(pick ? m_library->dir() : QString());
        part<QPushButton>(dialog, "browseButton")->click();
        QCOMPARE(answer.seen, QStringLiteral("Pick your Calibre library folder"));
        // A cancelled picker must leave the typed folder alone and not empty the field.
        QCOMPARE(part<QLineEdit>(dialog, "localDirEdit")->text(),
                 pick ? m_library->dir() : QStringLiteral("/typed/before"));
    }

    void smbFieldsWithoutServer_data()
    {
        QTest::addColumn<QStringList>("typed"); // host, share, path, user, password, domain
        QTest::newRow("every field empty") << QStringList{"", "", "", "", "", ""};
        // Blanks around a host, share, user or domain are kept as typed. This differs from reader
        // addresses, which are trimmed.
        QTest::newRow("as typed, blanks kept")
            << QStringList{" nas ", "books ", "calibre/metadata.db", " bob", "p w", "WORK "};
    }

    void smbFieldsWithoutServer()
    {
        QFETCH(QStringList, typed);
        SettingsDialog dialog(AppSettings(), nullptr);
        // In the order of the entries in typed, which are matched by index here and in the checks
        // below.
        const char *names[] = {"hostEdit", "shareEdit", "pathEdit", "userEdit", "passwordEdit", "domainEdit"};
        for (int i = 0; i < 6; ++i) {
            QLineEdit *field = part<QLineEdit>(dialog, names[i]);
            QVERIFY2(field->text().isEmpty(), names[i]);
            field->setText(typed[i]);
        }
        dialog.accept();

        const AppSettings s = dialog.settings();
        // Saving makes one server with one share even when all the fields were left empty.
        QCOMPARE(s.SmbServers.size(), 1);
        const SmbServer &server = s.SmbServers.first();
        // The port is not among the fields filled in here, so a new server gets 445.
        QCOMPARE(server.Port, 445);
        QVERIFY(server.Label.isEmpty());
        QCOMPARE(server.Host, typed[0]);
        QCOMPARE(server.Shares.size(), 1);
        QCOMPARE(server.Shares.first().Name, typed[1]);
        QCOMPARE(server.Shares.first().CalibreMetadataPath, typed[2]);
        QCOMPARE(server.User, typed[3]);
        QCOMPARE(s.smbPassword(typed[0]), typed[4].isEmpty() ? QString() : typed[4]);
        QCOMPARE(server.Domain, typed[5]);
    }

    // Only the first server and its first share are shown and changed.
    void collectTouchesFirstServerOnly()
    {
        AppSettings s = withServer(QStringLiteral("nas"), QStringLiteral("pw"));
        // A second share and a second server that the dialog does not show. They are here to be
        // left alone.
        s.SmbServers.first().Shares.append({QStringLiteral("other"), QStringLiteral("x")});
        SmbServer second;
        second.Host = QStringLiteral("second");
        second.Shares = {{QStringLiteral("b"), QStringLiteral("c")}};
        s.SmbServers.append(second);
        SettingsDialog dialog(s, nullptr);
        QCOMPARE(part<QLineEdit>(dialog, "hostEdit")->text(), QStringLiteral("nas"));
        QCOMPARE(part<QLineEdit>(dialog, "shareEdit")->text(), QStringLiteral("books"));
        QCOMPARE(part<QLineEdit>(dialog, "pathEdit")->text(), QStringLiteral("calibre"));
        QCOMPARE(part<QLineEdit>(dialog, "userEdit")->text(), QStringLiteral("bob"));
        QCOMPARE(part<QLineEdit>(dialog, "domainEdit")->text(), QStringLiteral("WORK"));
        part<QLineEdit>(dialog, "shareEdit")->setText(QStringLiteral("library"));
        dialog.accept();

        // The expected record is the original with one name changed. Comparing whole records also
        // covers what has no check of its own here, such as the label, port 1445 and the stored
        // password.
        AppSettings expected = s;
        expected.SmbServers.first().Shares.first().Name = QStringLiteral("library");
        QCOMPARE(record(dialog.settings()), record(expected));
    }

    void showHideSmbPassword()
    {
        SettingsDialog dialog(withServer(QStringLiteral("nas"), QStringLiteral("secret")), nullptr);
        QLineEdit *password = part<QLineEdit>(dialog, "passwordEdit");
        QPushButton *show = part<QPushButton>(dialog, "showPasswordButton");
        QCOMPARE(password->text(), QStringLiteral("secret"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(show->text(), QStringLiteral("Show"));
        show->click();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        // The button names what the next click will do, so it reads Hide while the password is
        // visible.
        QCOMPARE(show->text(), QStringLiteral("Hide"));
        show->click();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(show->text(), QStringLiteral("Show"));
    }

    // A password belongs to the host that is in the host field when the fields are collected, so
    // changing the host adds an entry under the new name and leaves the old one in place.
    void smbPasswordRules()
    {
        AppSettings s = withServer(QStringLiteral("old-nas"), QStringLiteral("old-pw"));
        SettingsDialog dialog(s, nullptr);
        part<QLineEdit>(dialog, "hostEdit")->setText(QStringLiteral("new-nas"));
        part<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("new-pw"));
        // A test takes the password as typed, not the one saved before.
        part<QPushButton>(dialog, "testSmbButton")->click();
        // The click alone has already put the typed host and password into the working record;
        // accept() comes later. The test itself may still be running, and cleanup() waits for it.
        QCOMPARE(dialog.settings().smbPassword(QStringLiteral("new-nas")), QStringLiteral("new-pw"));
        dialog.accept();
        QCOMPARE(dialog.settings().smbPassword(QStringLiteral("new-nas")), QStringLiteral("new-pw"));
        QCOMPARE(dialog.settings().smbPassword(QStringLiteral("old-nas")), QStringLiteral("old-pw"));

        // An emptied field forgets the host's password.
        SettingsDialog again(dialog.settings(), nullptr);
        QCOMPARE(part<QLineEdit>(again, "passwordEdit")->text(), QStringLiteral("new-pw"));
        part<QLineEdit>(again, "passwordEdit")->clear();
        again.accept();
        // Clearing concerns the host shown in the field, new-nas. The entry of old-nas is not
        // touched.
        QVERIFY(again.settings().smbPassword(QStringLiteral("new-nas")).isNull());
        QCOMPARE(again.settings().smbPassword(QStringLiteral("old-nas")), QStringLiteral("old-pw"));
    }

    // Changes something in each group of the dialog, cancels, and then compares the caller's
    // record, the disk and the look of the application with their state before.
    void cancelChangesNothing()
    {
        AppSettings caller = withServer(QStringLiteral("nas"), QStringLiteral("pw"));
        caller.LibrarySource = LibraryKind::Local;
        caller.LocalLibraryDir = m_library->dir();
        caller.KoboIps = {QStringLiteral("10.0.0.5")};
        caller.KoboIp = QStringLiteral("10.0.0.5");
        caller.setKoboPassword(QStringLiteral("10.0.0.5"), QStringLiteral("kpw"));
        caller.ThemePreference = Theme::Light;
        const QStringList before = record(caller);
        // Palette and style are noted because a theme chosen in the dialog could otherwise take
        // effect before it is saved.
        const QPalette palette = qApp->palette();
        const QString style = qApp->style()->name();

        {
            SettingsDialog dialog(caller, nullptr);
            dialog.show();
            part<QRadioButton>(dialog, "smbRadio")->click();
            part<QLineEdit>(dialog, "hostEdit")->setText(QStringLiteral("elsewhere"));
            part<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("other"));
            // A test collects the typed values into the dialog's working record, which must stay
            // separate from the caller's.
            part<QPushButton>(dialog, "testSmbButton")->click();
            addReader(dialog, QStringLiteral("10.0.0.6"));
            koboRows(dialog).first().star->click();
            // The rows are fetched again because the click on the star may have rebuilt them.
            typeInto(koboRows(dialog).first().password, QStringLiteral("changed"));
            part<QComboBox>(dialog, "themeCombo")->setCurrentIndex(2);
            part<QCheckBox>(dialog, "updatesCheck")->click();
            part<QCheckBox>(dialog, "diagCheck")->click();
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(dialog.isHidden());
            // Follows the pattern of a caller: the settings are taken over after Accepted alone.
            // Here the dialog was rejected, so the caller keeps its record.
            if (dialog.result() == QDialog::Accepted)
                caller = dialog.settings();
        }
        QCOMPARE(record(caller), before);
        // The dialog writes no file by itself; saving is left to its caller.
        QVERIFY(!QFile::exists(AppSettings::settingsPath()));
        QCOMPARE(qApp->palette(), palette);
        QCOMPARE(qApp->style()->name(), style);
    }

    // ---- e-readers

    void koboAdd_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("defaultIp");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("rows"); // after the add, " ★" marks the default
        QTest::addColumn<bool>("cleared");

        QTest::newRow("first becomes default, trimmed")
            << QStringList() << "" << "  10.0.0.5 " << "Added 10.0.0.5 (default)"
            << QStringList{"10.0.0.5 ★"} << true;
        // With a default of just blanks the newly added reader b gets the star, not the reader a
        // that was listed before.
        QTest::newRow("blank default counts as none")
            << QStringList{"a"} << "  " << "b" << "Added b (default)" << QStringList{"a", "b ★"} << true;
        QTest::newRow("second is not default")
            << QStringList{"a"} << "a" << "b" << "Added b" << QStringList{"a ★", "b"} << true;
        // The typed text is trimmed before it is compared, so " a " counts as a. The text stays in
        // the field after a refusal.
        QTest::newRow("already listed")
            << QStringList{"a"} << "a" << " a " << "a is already listed." << QStringList{"a ★"} << false;
        // The comparison is case-sensitive: A is added next to a.
        QTest::newRow("listed only when equal exactly")
            << QStringList{"a"} << "a" << "A" << "Added A" << QStringList{"a ★", "A"} << true;
        // Nothing is left after trimming, so no reader is added, and the one already listed does
        // not become the default.
        QTest::newRow("empty") << QStringList{"a"} << "" << "   " << "Enter a Kobo IP address first."
                               << QStringList{"a"} << false;
        // An address that looks like HTML has to appear with its angle brackets and not as a bold
        // x.
        QTest::newRow("markup, shown as typed")
            << QStringList{"a"} << "a" << "<b>x</b>" << "Added <b>x</b>" << QStringList{"a ★", "<b>x</b>"} << true;
    }

    void koboAdd()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, defaultIp);
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QStringList, rows);
        QFETCH(bool, cleared);

        SettingsDialog dialog(withReaders(listed, defaultIp), nullptr);
        dialog.show();
        QLabel *line = part<QLabel>(dialog, "koboStatus");
        QVERIFY(line->text().isEmpty());
        addReader(dialog, typed);
        QCOMPARE(shownText(line), status);
        QCOMPARE(line->styleSheet(), QStringLiteral("color: gray"));
        QCOMPARE(rowStars(dialog), rows);
        // Emptied after a successful add. After a refusal the text stays exactly as typed, blanks
        // included, for the user to correct.
        QCOMPARE(part<QLineEdit>(dialog, "koboIpEdit")->text(), cleared ? QString() : typed);
        // The record and the rows on screen have to list the same addresses in the same order.
        QCOMPARE(dialog.settings().KoboIps, rowAddresses(dialog));
    }

    void koboStarAndRename()
    {
        AppSettings s = withReaders({"a", "b"}, "a");
        s.setKoboPassword("b", "pb");
        SettingsDialog dialog(s, nullptr);
        dialog.show();
        QCOMPARE(rowStars(dialog), QStringList({"a ★", "b"}));

        koboRows(dialog)[1].star->click();
        QCOMPARE(rowStars(dialog), QStringList({"a", "b ★"}));
        QCOMPARE(dialog.settings().KoboIp, QStringLiteral("b"));
        QCOMPARE(part<QLabel>(dialog, "koboStatus")->text(), QStringLiteral("Default Kobo: b"));
        // A second click on the star of the default reader keeps it. The star is a choice among
        // the readers and not a switch.
        koboRows(dialog)[1].star->click();
        QCOMPARE(rowStars(dialog), QStringList({"a", "b ★"}));

        // The default renamed in place: its password and its star go along.
        editAddress(koboRows(dialog)[1].address, QStringLiteral(" c "));
        // The new address was typed as " c " and is trimmed.
        QCOMPARE(rowStars(dialog), QStringList({"a", "c ★"}));
        AppSettings now = dialog.settings();
        QCOMPARE(now.KoboIps, QStringList({"a", "c"}));
        QCOMPARE(now.KoboIp, QStringLiteral("c"));
        QCOMPARE(now.koboPassword("c"), QStringLiteral("pb"));
        // The password moved with the rename. A copy left under b would come back if a reader with
        // that address were added later.
        QVERIFY(now.koboPassword("b").isNull());
        QCOMPARE(koboRows(dialog)[1].password->text(), QStringLiteral("pb"));

        // An emptied field shows the stored address again.
        editAddress(koboRows(dialog)[0].address, QString());
        QCOMPARE(rowAddresses(dialog), QStringList({"a", "c"}));
        QCOMPARE(dialog.settings().KoboIps, QStringList({"a", "c"}));
        // Still the text from the click on the star: neither the rename nor the refused empty
        // address writes a status.
        QCOMPARE(part<QLabel>(dialog, "koboStatus")->text(), QStringLiteral("Default Kobo: b"));
    }

    // Adding refuses an address that is already listed, but renaming does not. Deleting goes by
    // address and not by row, so with two rows for a, one click on delete removes both and the
    // list ends up empty.
    void renameOntoListedAddress()
    {
        SettingsDialog dialog(withReaders({"a", "b"}, ""), nullptr);
        dialog.show();
        editAddress(koboRows(dialog)[1].address, QStringLiteral("a"));
        QCOMPARE(rowAddresses(dialog), QStringList({"a", "a"}));
        QCOMPARE(dialog.settings().KoboIps, QStringList({"a", "a"}));
        koboRows(dialog)[1].remove->click();
        QCOMPARE(koboRows(dialog).size(), 0);
        QVERIFY(dialog.settings().KoboIps.isEmpty());
    }

    void deleteDefaultLeavesNoStar()
    {
        AppSettings s = withReaders({"a", "b"}, "a");
        s.setKoboPassword("a", "pa");
        s.setKoboPassword("b", "pb");
        SettingsDialog dialog(s, nullptr);
        dialog.show();
        QLabel *line = part<QLabel>(dialog, "koboStatus");
        // The reader a is the default already. The click is there to put a status text in place
        // that the delete must leave alone.
        koboRows(dialog)[0].star->click();
        koboRows(dialog)[0].remove->click();
        QCOMPARE(rowStars(dialog), QStringList({"b"}));
        const AppSettings now = dialog.settings();
        // The default is cleared and not handed on to b, so no row has a star. The password of the
        // deleted reader goes too, while that of b stays.
        QVERIFY(now.KoboIp.isEmpty());
        QVERIFY(now.koboPassword("a").isNull());
        QCOMPARE(now.koboPassword("b"), QStringLiteral("pb"));
        QCOMPARE(line->text(), QStringLiteral("Default Kobo: a"));

        // The single reader left is still the active one for the fix.
        QPushButton *install = part<QPushButton>(dialog, "stackingFixButton");
        install->click();
        // Checked right after the click, before an answer can be delivered. The disabled button
        // keeps a second install from being started while the first one runs.
        QVERIFY(!install->isEnabled());
        QCOMPARE(line->text(), QStringLiteral("Installing stacking fix on b…"));
        QCOMPARE(line->styleSheet(), QStringLiteral("color: gray"));
        // The button coming back marks the end of the run, so the status line is read after this
        // point.
        QTRY_VERIFY_WITH_TIMEOUT(install->isEnabled(), 30000);
        // The boundary's own words for the address it refused may change; the
        // install went to b and failed.
        QVERIFY2(line->text().startsWith(QStringLiteral("Stacking fix failed on b: ")), qPrintable(line->text()));
        QVERIFY2(line->text().contains(QStringLiteral("bad kobo ip: b")), qPrintable(line->text()));
        QCOMPARE(line->styleSheet(), QStringLiteral("color: red"));
        // A failed install must not count as done.
        QVERIFY(!dialog.settings().KoboHandoffPromptDone);
    }

    // One listed reader is enough without a default, as deleteDefaultLeavesNoStar shows. With none
    // there is nothing to install on, and with two the choice would be a guess. A default of
    // blanks counts as none.
    void installWithoutActiveReader_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("defaultIp");
        QTest::newRow("no reader") << QStringList() << "";
        QTest::newRow("two readers, no default") << QStringList{"a", "b"} << "";
        QTest::newRow("two readers, blank default") << QStringList{"a", "b"} << " ";
    }

    void installWithoutActiveReader()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, defaultIp);
        SettingsDialog dialog(withReaders(listed, defaultIp), nullptr);
        addReader(dialog, QString()); // leaves a status text to be replaced
        part<QPushButton>(dialog, "stackingFixButton")->click();
        QCOMPARE(part<QLabel>(dialog, "koboStatus")->text(), QStringLiteral("No active Kobo — add an IP first."));
        QCOMPARE(part<QLabel>(dialog, "koboStatus")->styleSheet(), QStringLiteral("color: gray"));
        QVERIFY(part<QPushButton>(dialog, "stackingFixButton")->isEnabled());
        // No task was started at all. The count is meaningful because cleanup() left the pool idle
        // after the function before.
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    }

    void rowShowRevealsOnlyThatRow()
    {
        AppSettings s = withReaders({"a", "b"}, "a");
        s.setKoboPassword("a", "pa");
        s.setKoboPassword("b", "pb");
        {
            SettingsDialog dialog(s, nullptr);
            dialog.show();
            for (const KoboRow &row : koboRows(dialog)) {
                QCOMPARE(row.password->echoMode(), QLineEdit::Password);
                QCOMPARE(row.show->text(), QStringLiteral("Show"));
            }
            koboRows(dialog)[1].show->click();
            // Fetched again after the click, because Show rebuilds the rows. The fields from
            // before would no longer be the ones on screen.
            QList<KoboRow> rows = koboRows(dialog);
            QCOMPARE(rows[0].password->echoMode(), QLineEdit::Password);
            QCOMPARE(rows[0].show->text(), QStringLiteral("Show"));
            QCOMPARE(rows[1].password->echoMode(), QLineEdit::Normal);
            QCOMPARE(rows[1].show->text(), QStringLiteral("Hide"));
            QCOMPARE(rows[1].password->text(), QStringLiteral("pb"));
            rows[1].show->click();
            QCOMPARE(koboRows(dialog)[1].password->echoMode(), QLineEdit::Password);
            // Leaves a password revealed when the dialog goes away, so that the next dialog would
            // show it if the state were kept anywhere outside.
            koboRows(dialog)[0].show->click();
        }
        // A new dialog starts with every password masked.
        SettingsDialog again(s, nullptr);
        for (const KoboRow &row : koboRows(again))
            QCOMPARE(row.password->echoMode(), QLineEdit::Password);
    }

    void rowPasswordEditsAtOnce()
    {
        SettingsDialog dialog(withReaders({"a"}, "a"), nullptr);
        dialog.show();
        // Kept on purpose across the typing: the same pointer is compared with the current row
        // below. A rebuild on each key would take the focus and the cursor from the user.
        QLineEdit *field = koboRows(dialog)[0].password;
        QTest::keyClicks(field, QStringLiteral("typed"));
        // The record has the password without Return, a change of focus or Save.
        QCOMPARE(dialog.settings().koboPassword("a"), QStringLiteral("typed"));
        QCOMPARE(koboRows(dialog)[0].password, field); // no rebuild while typing
        field->clear();
        // An emptied field removes the password instead of storing an empty one.
        QVERIFY(dialog.settings().koboPassword("a").isNull());
    }

    void koboTestAgainstCore()
    {
        AppSettings s = withReaders({"a", "b"}, "a");
        SettingsDialog dialog(s, nullptr);
        dialog.show();
        // The pointer is used until the answer is in, so a test must not rebuild the rows itself.
        QLabel *pill = koboRows(dialog)[0].pill;
        koboRows(dialog)[0].test->click();
        // Set by the click itself, before any answer. This is why the next line waits for Fail and
        // not just for some text.
        QCOMPARE(pill->text(), QStringLiteral("…"));
        QTRY_COMPARE_WITH_TIMEOUT(pill->text(), QStringLiteral("Fail"), 30000);
        QCOMPARE(pill->styleSheet(), QStringLiteral("font-weight: bold; color: red"));
        QVERIFY(koboRows(dialog)[1].pill->text().isEmpty());

        // A rebuild before the answer came takes the pill away: the answer is dropped.
        koboRows(dialog)[1].test->click();
        // Show is used here because it rebuilds the rows while the test may still be running.
        koboRows(dialog)[1].show->click();
        QVERIFY(poolIdle());
        // Once the pool is idle, the answer can still sit in the event queue. Two passes deliver
        // it, along with anything it queues in turn, before the new pill is checked to be empty.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(koboRows(dialog)[1].pill->text().isEmpty());
    }

    // The output passes when it is exactly "ok" after trimming. " \tok\r\n" becomes "ok" and
    // passes; "ok\nok" keeps its inner line break and fails, and "fail: ok" shows that containing
    // the word is not enough.
    void koboTestRule_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("passed");
        QTest::newRow("ok") << "ok" << true;
        QTest::newRow("ok and line feed") << "ok\n" << true;
        QTest::newRow("blanks around") << " \tok\r\n" << true;
        QTest::newRow("capitals") << "OK" << false;
        QTest::newRow("more after") << "okay" << false;
        QTest::newRow("two lines") << "ok\nok" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("core error") << "fail: ok" << false;
    }

    void koboTestRule()
    {
        QFETCH(QString, output);
        QFETCH(bool, passed);
        QCOMPARE(koboTestPassed(output), passed);
    }

    // Tells two kinds of failure apart. A test that ran and could not connect reports through
    // output, while a call that was refused before it ran reports through error; the other field
    // stays empty. In both cases passed is false.
    void koboTestConnectionAgainstCore()
    {
        // Nothing listens on 127.0.0.2: the run's own failure comes back as its output.
        const ConnectionCheck unreachable = koboTestConnection(QStringLiteral("127.0.0.2"), QString());
        QVERIFY2(unreachable.output.startsWith(QStringLiteral("ssh connect failed: ")), qPrintable(unreachable.output));
        QVERIFY(unreachable.error.isEmpty());
        QVERIFY(!unreachable.passed);
        // The core refuses a blank address before any run: its error, no output.
        const ConnectionCheck blank = koboTestConnection(QStringLiteral("  "), QString());
        QCOMPARE(blank.error, QStringLiteral("missing ip"));
        QVERIFY(blank.output.isEmpty());
        QVERIFY(!blank.passed);
        // The install reports the same connection failure as an object with status, code and
        // message, the form that the failed row of stackingFixReport_data uses.
        const QJsonObject ensured = koboHandoffEnsure(QStringLiteral("127.0.0.2"), QStringLiteral("pw"));
        QCOMPARE(ensured.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(ensured.value("code").toInt(), -1);
        const QString message = ensured.value("message").toString();
        QVERIFY2(message.startsWith(QStringLiteral("handoff install failed: ssh connect failed: ")), qPrintable(message));
    }

    void stackingFixReport_data()
    {
        // The first 120 characters are all m and the z start at 150, so text taken from the end,
        // or a message left uncut, would show a z.
        const QString long200 = QString(150, QLatin1Char('m')) + QString(50, QLatin1Char('z'));
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("text");
        QTest::newRow("installed") << QJsonObject{{"state", "installed"}, {"output", "x"}} << true
                                   << "color: green" << "Stacking fix installed on 10.0.0.5";
        QTest::newRow("already") << QJsonObject{{"state", "already"}} << true << "color: green"
                                 << "Stacking fix already on 10.0.0.5";
        // With the status "failed" the message is shown and the output is not.
        QTest::newRow("failed, message cut to 120")
            << QJsonObject{{"status", "failed"}, {"message", long200}, {"output", "ignored"}, {"code", -1}}
            << false << "color: red" << "Stacking fix failed on 10.0.0.5: " + long200.left(120);
        // The states are compared exactly, so "Installed" with a capital is not a success. Without
        // a failed status the text comes from the output, even though there is a message.
        QTest::newRow("other state shows the output")
            << QJsonObject{{"state", "Installed"}, {"output", long200}, {"message", "ignored"}} << false
            << "color: red" << "Stacking fix failed on 10.0.0.5: " + long200.left(120);
        // An empty object is a failure with nothing to show after the colon, and must not be taken
        // for success.
        QTest::newRow("nothing readable") << QJsonObject() << false << "color: red"
                                          << "Stacking fix failed on 10.0.0.5: ";
    }

    void stackingFixReport()
    {
        QFETCH(QJsonObject, result);
        QFETCH(bool, done);
        QFETCH(QString, style);
        QFETCH(QString, text);
        // The leading colons are needed: inside this class the plain name means the test function
        // itself, which hides the function under test.
        const StackingFixReport report = ::stackingFixReport(QStringLiteral("10.0.0.5"), result);
        QCOMPARE(report.done, done);
        QCOMPARE(report.styleSheet, style);
        QCOMPARE(report.text, text);
    }

    // ---- general options and size

    void generalGroup_data()
    {
        // stored is the number in the settings file, shown the position in the combo box. Out of
        // range, -3 and 7 are both shown as entry 1, the light theme.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        // A number without a theme of its own is the light theme in use.
        QTest::newRow("below range") << -3 << 1;
        QTest::newRow("light") << 1 << 1;
        QTest::newRow("above range") << 7 << 1;
        QTest::newRow("dark") << 2 << 2;
    }

    void generalGroup()
    {
        QFETCH(int, stored);
        QFETCH(int, shown);
        AppSettings s;
        // Read from JSON, so that numbers without a theme get into the record as they would from a
        // file.
        readSettingsJson({{QStringLiteral("ThemePreference"), stored}}, s);
        s.CheckForUpdates = true;
        s.DiagLogging = false;
        const QPalette palette = qApp->palette();
        SettingsDialog dialog(s, nullptr);
        QComboBox *theme = part<QComboBox>(dialog, "themeCombo");
        QCOMPARE(theme->count(), 3);
        QCOMPARE(theme->currentIndex(), shown);
        // The position in the list and the number of the theme agree here, which is why the same
        // value serves for both checks.
        QCOMPARE(theme->currentData().value<Theme>(), Theme(shown));
        QCOMPARE(writtenValue(dialog.settings(), "ThemePreference").toInt(), stored); // opening changes nothing

        // Always a theme other than the one shown: a combo box does not report a change when its
        // current entry is chosen again, and the record would then keep its old value for the
        // wrong reason.
        const Theme chosen = shown == 2 ? Theme::System : Theme::Dark;
        theme->setCurrentIndex(theme->findText(chosen == Theme::System ? "System" : "Dark"));
        QCOMPARE(dialog.settings().ThemePreference.choice(), chosen);
        // A real choice replaces the kept number: a stored 7 is written as the number of the dark
        // theme once that has been picked.
        QCOMPARE(writtenValue(dialog.settings(), "ThemePreference").toInt(), int(chosen));
        // Choosing a theme changes the record and not the running application.
        QCOMPARE(qApp->palette(), palette);

        QVERIFY(part<QCheckBox>(dialog, "updatesCheck")->isChecked());
        QVERIFY(!part<QCheckBox>(dialog, "diagCheck")->isChecked());
        part<QCheckBox>(dialog, "updatesCheck")->click();
        part<QCheckBox>(dialog, "diagCheck")->click();
        QVERIFY(!dialog.settings().CheckForUpdates);
        QVERIFY(dialog.settings().DiagLogging);
        part<QCheckBox>(dialog, "diagCheck")->click();
        QVERIFY(!dialog.settings().DiagLogging);
    }

    void heightCap()
    {
        // The limits below hold for this height alone, so a screen that was not set up as main()
        // asks is reported here first. The cap of 720 is four fifths of 900.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().height(), 900);

        // The rule itself, on a widget that asks for more than the screen.
        class Tall : public QWidget
        {
        public:
            using QWidget::QWidget;
            QSize sizeHint() const override { return {300, 2000}; }
        };
        QWidget window;
        Tall tall(&window);
        fitDialogToScreen(&tall);
        // The width stays at the 300 asked for; the height of 2000 is cut to 720.
        QCOMPARE(tall.size(), QSize(300, 720));

        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << QStringLiteral("10.0.1.%1").arg(i);
        for (const QStringList &readers : {QStringList(), many}) {
            SettingsDialog dialog(withReaders(readers, QString()), nullptr);
            dialog.show();
            QVERIFY(dialog.height() <= 720);
            QCOMPARE(dialog.width(), 778);
            // Adding a row to the open dialog must not push it past the cap or change its width.
            addReader(dialog, QStringLiteral("10.0.2.1"));
            QVERIFY(dialog.height() <= 720);
            QCOMPARE(dialog.width(), 778);
        }
    }

    // ---- the edited record saved and read back

    void savedSettingsRoundTrip()
    {
        // Decides what the same steps have to give. With a keyring the passwords come back after
        // loading; without one, everything else must still be saved and the passwords reported as
        // not stored.
        const bool keyring = qEnvironmentVariable("SHELVIX_CREDENTIAL_TEST") == QLatin1String("keyring");
        // The old password contains "-pw" like the three typed below, so the single search through
        // the file covers all four.
        AppSettings start = withServer(QStringLiteral("nas"), QStringLiteral("rt-old-smb-pw"));
        SettingsDialog dialog(start, nullptr);
        dialog.show();
        part<QRadioButton>(dialog, "localRadio")->click();
        part<QLineEdit>(dialog, "localDirEdit")->setText(m_library->dir());
        part<QLineEdit>(dialog, "hostEdit")->setText(QStringLiteral("nas2"));
        part<QLineEdit>(dialog, "pathEdit")->setText(QStringLiteral("calibre/metadata.db"));
        part<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("rt-smb-pw"));
        addReader(dialog, QStringLiteral("10.0.0.7"));
        addReader(dialog, QStringLiteral("10.0.0.8"));
        // Typed after both readers were added, since adding changes the rows. Each row is fetched
        // anew for its own password.
        QTest::keyClicks(koboRows(dialog)[0].password, QStringLiteral("rt-kobo-pw-1"));
        QTest::keyClicks(koboRows(dialog)[1].password, QStringLiteral("rt-kobo-pw-2"));
        part<QComboBox>(dialog, "themeCombo")->setCurrentIndex(2);
        part<QCheckBox>(dialog, "updatesCheck")->click();
        part<QCheckBox>(dialog, "diagCheck")->click();
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const AppSettings edited = dialog.settings();
        QCOMPARE(edited.SmbServers.first().Shares.first().CalibreMetadataPath,
                 QStringLiteral("calibre/metadata.db"));
        // The first reader added to an empty list became the default, and the second did not take
        // that over.
        QCOMPARE(edited.KoboIp, QStringLiteral("10.0.0.7"));
        SettingsStatus saveStatus;
        QVERIFY(edited.save(&saveStatus));
        // One comparison for both runs: there must be no error with a keyring, and there must be
        // one without.
        QCOMPARE(saveStatus.passwordError.isEmpty(), keyring);

        const QByteArray file = readText(AppSettings::settingsPath()).toUtf8();
        QVERIFY(file.contains("nas2"));
        // Holds in both runs. A store that cannot be reached is no reason to put the passwords
        // into the file; the whole file is shown if the check fails.
        QVERIFY2(!file.contains("-pw") && !file.contains("Passwords"), file.constData());

        SettingsStatus loadStatus;
        const AppSettings loaded = AppSettings::load(&loadStatus);
        // Compared without passwords because these are missing after loading when there is no
        // keyring. All else has to survive in both runs.
        QCOMPARE(recordWithoutPasswords(loaded), recordWithoutPasswords(edited));
        QCOMPARE(loadStatus.passwordError.isEmpty(), keyring);
        // Gives the password itself with a keyring and an empty string without one.
        const auto expect = [keyring](const char *password) {
            return keyring ? QString::fromLatin1(password) : QString();
        };
        QCOMPARE(loaded.smbPassword("nas2"), expect("rt-smb-pw"));
        QCOMPARE(loaded.koboPassword("10.0.0.7"), expect("rt-kobo-pw-1"));
        QCOMPARE(loaded.koboPassword("10.0.0.8"), expect("rt-kobo-pw-2"));
        // The whole object is compared, so an additional or a missing reader entry would be
        // noticed too.
        if (keyring)
            QCOMPARE(QJsonDocument(loaded.KoboPasswords).toJson(), QJsonDocument(edited.KoboPasswords).toJson());
    }
};

int main(int argc, char **argv)
{
    // A screen 900 pixels tall.
    QTemporaryDir screens;
    // Has to come before the QApplication, which sets up its screens when it is created. If the
    // screen cannot be prepared, the program ends with 1 and runs no tests, as the size checks
    // would mean nothing.
    if (!screens.isValid() || !useOffscreenScreen(screens.path(), 1600, 900))
        return 1;
    // Created after the screens folder and so destroyed before it.
    QApplication app(argc, argv);
    SettingsDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_dialog_test.moc"
