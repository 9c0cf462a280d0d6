// Passwords in the credential store, against a real Secret Service and
// without one. One executable, two runs (see CMakeLists.txt):
//   SHELVIX_CREDENTIAL_TEST=keyring      under with-keyring: a private, unlocked gnome-keyring
//   SHELVIX_CREDENTIAL_TEST=unreachable  the session bus points nowhere
// Each function runs in one of them and is skipped in the other.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <signal.h>

#include <thread>

#include "settings/app_settings.h"
#include "settings/password_store.h"
#include "support/settings_test_dirs.h"

namespace {

// Set once in main(), before any test runs, and read by filesHolding(). The redirected home,
// config, data, cache and temp folders lie below it, so one recursive walk covers them all.
QString privateRoot;

// Reads the environment on each call. An unset variable gives an empty string, which matches
// neither mode, so initTestCase() fails the run instead of letting all functions skip and the run
// look good.
QString mode()
{
    return qEnvironmentVariable("SHELVIX_CREDENTIAL_TEST");
}

// Has to be a macro: QSKIP returns from the function it stands in, and from a helper it would
// leave just the helper while the test went on in the wrong mode. The argument must be a string
// literal, because it is joined to the skip text at compile time.
#define REQUIRE_MODE(wanted)                                                                   \
    do {                                                                                       \
        if (mode() != QLatin1String(wanted))                                                   \
            QSKIP("runs with SHELVIX_CREDENTIAL_TEST=" wanted);                                \
    } while (false)

// The first reader becomes the default one. For an empty list value(0) gives an empty string, so a
// record without readers has no default either.
AppSettings withServerAndReaders(const QString &host, const QStringList &readers)
{
    AppSettings s;
    SmbServer server;
    server.Host = host;
    server.Shares = {{QStringLiteral("books"), QStringLiteral("calibre")}};
    s.SmbServers = {server};
    s.KoboIp = readers.value(0);
    s.KoboIps = readers;
    return s;
}

// Files under the folders the process may write to that hold the text, raw or in base64.
QStringList filesHolding(const QString &text)
{
    QStringList hits;
    const QByteArray raw = text.toUtf8();
    // Hidden files are asked for by name because the iterator leaves them out otherwise, and a
    // copy in a dot file would go unnoticed.
    QDirIterator it(privateRoot, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = readAll(path);
        // The base64 form is that of the whole text encoded by itself, as a file that stores
        // single encoded values would hold it.
        if (bytes.contains(raw) || bytes.contains(raw.toBase64()))
            hits << path;
    }
    return hits;
}

// Asks a fresh store directly, past AppSettings, so a test sees what was really stored and not a
// copy that the settings record still holds in memory.
PasswordStore::Result stored(const QString &key)
{
    return PasswordStore().read(key);
}

// The keyring daemon, paused for a test and always resumed.
class FrozenService
{
public:
    // kill() returns 0 when the signal was sent, so the flag says whether there is a process to
    // resume. The constructor cannot report a failure; the test has to check isFrozen() before it
    // relies on the pause.
    explicit FrozenService(pid_t pid) : m_pid(pid) { m_frozen = ::kill(m_pid, SIGSTOP) == 0; }
    // Also runs when a failed check returns early from the test. Without it the daemon would stay
    // stopped for the rest of the run.
    ~FrozenService() { thaw(); }
    bool isFrozen() const { return m_frozen; }
    // Clears the flag, so the destructor sends no second signal after an explicit thaw().
    void thaw()
    {
        if (m_frozen)
            ::kill(m_pid, SIGCONT);
        m_frozen = false;
    }

private:
    pid_t m_pid;
    bool m_frozen = false;
};

} // namespace

class PasswordStoreTest : public QObject
{
    Q_OBJECT

private:
    // Replaced for each test function and each data row, so no settings file carries over from one
    // to the next. Entries in the keyring are not tied to it, which is why the tests use different
    // host names where a leftover would matter.
    std::unique_ptr<SettingsFolder> m_folder;

private Q_SLOTS:
    // When this fails, QtTest runs none of the test functions.
    void initTestCase()
    {
        QVERIFY2(mode() == "keyring" || mode() == "unreachable",
                 "set SHELVIX_CREDENTIAL_TEST; see CMakeLists.txt");
    }
    void init()
    {
        m_folder = std::make_unique<SettingsFolder>();
        QVERIFY(m_folder->isValid());
    }
    // Destroys the old folder before init() makes the next one. Left to the assignment in init(),
    // the new folder would be built while the old one still exists.
    void cleanup() { m_folder.reset(); }

    // ---- with a Secret Service

    void storeReadDelete_data()
    {
        // The rows cover what a store could damage on the way: blanks at both ends, quotes, a
        // backslash, characters outside Latin-1 and a value of 4096 characters.
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "hunter2";
        QTest::newRow("unicode, quotes, blanks") << " pä\"ss \\ 本 ";
        QTest::newRow("long") << QString(4096, QLatin1Char('x'));
    }

    void storeReadDelete()
    {
        REQUIRE_MODE("keyring");
        QFETCH(QString, password);
        // The row's tag is part of the host, for example "host-plain", so an entry left by one row
        // cannot satisfy the next.
        const QString key = smbPasswordKey(QStringLiteral("host-") + QTest::currentDataTag());
        const PasswordStore store;

        QVERIFY2(store.write(key, password).ok(), qPrintable(store.write(key, password).error));
        PasswordStore::Result r = store.read(key);
        QCOMPARE(r.outcome, PasswordStore::Outcome::Ok);
        QCOMPARE(r.password, password);
        // Another program's entries under the same name are not ours.
        QCOMPARE(PasswordStore("org.example.Other").read(key).outcome,
                 PasswordStore::Outcome::NotFound);

        // A second write under the same key has to replace the entry: the read must give the text
        // with the "2" and not the first one.
        QVERIFY(store.write(key, password + "2").ok());
        QCOMPARE(store.read(key).password, password + "2");

        // The first removal finds an entry and must say Ok. The read after it must say NotFound,
        // which callers can tell from a store that failed.
        QCOMPARE(store.remove(key).outcome, PasswordStore::Outcome::Ok);
        QCOMPARE(store.read(key).outcome, PasswordStore::Outcome::NotFound);
        // libsecret reports removing a missing entry as done; either answer is fine.
        QVERIFY(store.remove(key).outcome != PasswordStore::Outcome::Failed);
    }

    void settingsKeepPasswordsInStore()
    {
        REQUIRE_MODE("keyring");
        // The second reader is listed with blanks around it, while its password is set, stored and
        // looked up under differently blanked forms of the name. They all have to lead to the same
        // entry.
        AppSettings s = withServerAndReaders("nas", {"10.0.0.5", " kobo.lan "});
        s.setSmbPassword("nas", "smb-secret-1");
        s.setKoboPassword("10.0.0.5", "kobo-secret-1");
        s.setKoboPassword("kobo.lan", "kobo-secret-2");
        SettingsStatus status;
        QVERIFY(s.save(&status));
        QVERIFY2(status.passwordError.isEmpty(), qPrintable(status.passwordError));

        const QByteArray file = readAll(AppSettings::settingsPath());
        // All three passwords contain "secret", so one search covers them, and "Passwords" also
        // matches the key "KoboPasswords".
        QVERIFY(!file.contains("secret") && !file.contains("Passwords"));
        QCOMPARE(stored(smbPasswordKey("nas")).password, QStringLiteral("smb-secret-1"));
        QCOMPARE(stored(koboPasswordKey("kobo.lan")).password, QStringLiteral("kobo-secret-2"));

        const AppSettings loaded = AppSettings::load(&status);
        QVERIFY(status.passwordError.isEmpty());
        // The file was just shown to hold no passwords, so these values can come from the store
        // alone.
        QCOMPARE(loaded.smbPassword("nas"), QStringLiteral("smb-secret-1"));
        QCOMPARE(loaded.koboPassword("10.0.0.5"), QStringLiteral("kobo-secret-1"));
        QCOMPARE(loaded.koboPassword(" kobo.lan"), QStringLiteral("kobo-secret-2"));
        QVERIFY(loaded.sourceJson(false, false).contains("\"pass\":\"smb-secret-1\""));
    }

    void legacyPasswordsMoveToStore()
    {
        REQUIRE_MODE("keyring");
        // The old layout: passwords in two top-level objects, keyed by host and by reader address.
        QVERIFY(writeAll(AppSettings::settingsPath(), R"({
            "SmbServers": [{"Host": "legacy-nas"}],
            "KoboIp": "10.1.1.1",
            "Passwords": {"legacy-nas": "legacy-smb-pw"},
            "KoboPasswords": {"10.1.1.1": "legacy-kobo-pw"}
        })"));
        AppSettings s = AppSettings::load();
        // Nothing has been saved yet, so this value comes from the file.
        QCOMPARE(s.smbPassword("legacy-nas"), QStringLiteral("legacy-smb-pw"));
        SettingsStatus status;
        QVERIFY(s.save(&status));
        QVERIFY(status.passwordError.isEmpty());

        const QByteArray file = readAll(AppSettings::settingsPath());
        QVERIFY2(!file.contains("legacy-smb-pw") && !file.contains("legacy-kobo-pw")
                     && !file.contains("Passwords"),
                 file.constData());
        QCOMPARE(stored(smbPasswordKey("legacy-nas")).password, QStringLiteral("legacy-smb-pw"));
        QCOMPARE(stored(koboPasswordKey("10.1.1.1")).password, QStringLiteral("legacy-kobo-pw"));
        // A second load, now from a file without passwords, shows that the move lost nothing.
        s = AppSettings::load();
        QCOMPARE(s.smbPassword("legacy-nas"), QStringLiteral("legacy-smb-pw"));
        QCOMPARE(s.koboPassword("10.1.1.1"), QStringLiteral("legacy-kobo-pw"));
    }

    void clearedPasswordIsDeleted()
    {
        REQUIRE_MODE("keyring");
        AppSettings s = withServerAndReaders("keep-host", {"10.3.3.3"});
        // A second server whose password is cleared below, next to one whose password must survive
        // the same save.
        s.SmbServers.append(SmbServer{QString(), "drop-host", 445, {}, {}, {}});
        s.setSmbPassword("keep-host", "keep-pw");
        s.setSmbPassword("drop-host", "drop-pw");
        s.setKoboPassword("10.3.3.3", "kobo-drop-pw");
        QVERIFY(s.save());

        // Clears on a freshly loaded record, as after a restart, so the save has to delete entries
        // that an earlier record wrote.
        AppSettings loaded = AppSettings::load();
        // Setting a null string is how a password is cleared.
        loaded.setSmbPassword("drop-host", QString());
        loaded.setKoboPassword("10.3.3.3", QString());
        SettingsStatus status;
        QVERIFY(loaded.save(&status));
        QVERIFY(status.passwordError.isEmpty());

        // The entry itself must be gone. One left behind with an empty password would read as Ok
        // and fail here.
        QCOMPARE(stored(smbPasswordKey("drop-host")).outcome, PasswordStore::Outcome::NotFound);
        QCOMPARE(stored(koboPasswordKey("10.3.3.3")).outcome, PasswordStore::Outcome::NotFound);
        QCOMPARE(stored(smbPasswordKey("keep-host")).password, QStringLiteral("keep-pw"));
    }

    void unusableFileDeletesNothing()
    {
        REQUIRE_MODE("keyring");
        AppSettings s = withServerAndReaders("precious", {"10.4.4.4"});
        s.setSmbPassword("precious", "precious-pw");
        s.setKoboPassword("10.4.4.4", "precious-kobo-pw");
        QVERIFY(s.save());

        // The file can no longer be parsed, so load() falls back to a record without servers.
        // Saving that record must not be taken for the user having removed them: the entries in
        // the store have to stay.
        QVERIFY(writeAll(AppSettings::settingsPath(), "{ broken"));
        const AppSettings defaults = AppSettings::load();
        QVERIFY(defaults.SmbServers.isEmpty());
        QVERIFY(defaults.save());

        QCOMPARE(stored(smbPasswordKey("precious")).password, QStringLiteral("precious-pw"));
        QCOMPARE(stored(koboPasswordKey("10.4.4.4")).password, QStringLiteral("precious-kobo-pw"));
    }

    // QtKeychain's jobs hang off the GUI thread; a save from a task must not try.
    void saveOffGuiThreadLeavesStoreAlone()
    {
        REQUIRE_MODE("keyring");
        AppSettings s = withServerAndReaders("worker-host", {});
        s.setSmbPassword("worker-host", "worker-pw");
        SettingsStatus status;
        bool saved = false;
        // Joined at once, so saved and status are not touched by two threads. The GUI thread is
        // blocked in join() and runs no events, so a save that waited for it would hang here.
        std::thread([&] { saved = s.save(&status); }).join();
        // The save as a whole succeeds; the passwords it could not store are reported through
        // status.
        QVERIFY(saved);
        QVERIFY2(status.passwordError.contains("GUI thread"), qPrintable(status.passwordError));
        QCOMPARE(stored(smbPasswordKey("worker-host")).outcome, PasswordStore::Outcome::NotFound);
        QVERIFY(!readAll(AppSettings::settingsPath()).contains("worker-pw"));
    }

    // A store that takes calls and never answers (here: the keyring daemon
    // stopped) costs one time limit, then calls fail at once until it recovers.
    void frozenStoreTimesOut()
    {
        REQUIRE_MODE("keyring");
        const QString key = smbPasswordKey("frozen-probe");
        // Written before the daemon is stopped, so that the last check has an entry to find after
        // recovery.
        QVERIFY(PasswordStore().write(key, "probe-pw").ok());
        QVERIFY(writeAll(AppSettings::settingsPath(), R"({
            "SmbServers": [{"Host": "a"}, {"Host": "b"}, {"Host": "c"}],
            "KoboIps": ["10.5.5.1", "10.5.5.2"]
        })"));

        // Must be asked before the pause. The bus daemon answers this, not the keyring, and gives
        // the process that owns the service name.
        const QDBusReply<uint> pid =
            QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets");
        QVERIFY2(pid.isValid() && pid.value() > 0, qPrintable(pid.error().message()));
        FrozenService frozen(pid_t(pid.value()));
        QVERIFY(frozen.isFrozen());

        QElapsedTimer timer;
        timer.start();
        // A limit of 1000 ms in place of the default keeps the one real wait short.
        const PasswordStore::Result r = PasswordStore(kAppIdentifier, 1000).read(key);
        QCOMPARE(r.outcome, PasswordStore::Outcome::Failed);
        QVERIFY2(r.error.contains("did not answer"), qPrintable(r.error));
        QVERIFY(timer.elapsed() < 15000); // loose; D-Bus alone would wait 25 s or more
        QVERIFY(PasswordStore::isStalled());

        // Five entries to read: no waiting per entry behind the stalled call.
        timer.restart();
        SettingsStatus status;
        const AppSettings s = AppSettings::load(&status);
        // The load uses the default limit, so staying below a single one shows that not even one
        // of the five reads waited in full.
        QVERIFY(timer.elapsed() < PasswordStore::kDefaultTimeoutMs);
        QCOMPARE(s.SmbServers.size(), 3);
        QVERIFY(!status.passwordError.isEmpty());

        frozen.thaw();
        // Recovery does not follow at once from the signal. The macro keeps running the event loop
        // while it polls, so a late answer can be handled.
        QTRY_VERIFY_WITH_TIMEOUT(!PasswordStore::isStalled(), 60000);
        QCOMPARE(PasswordStore().read(key).password, QStringLiteral("probe-pw"));
    }

    // ---- without a Secret Service

    void unreachableStoreFailsClearly()
    {
        REQUIRE_MODE("unreachable");
        const QString secret = QStringLiteral("unreachable-secret-1");
        const PasswordStore store;
        // A failed check inside the lambda returns from the lambda alone: the failure is recorded
        // and the remaining calls still run.
        const auto check = [&](const PasswordStore::Result &r, qint64 elapsed) {
            QCOMPARE(r.outcome, PasswordStore::Outcome::Failed);
            QVERIFY(!r.error.isEmpty());
            // The error text may end up in front of the user or in a log, so it must not repeat
            // the password.
            QVERIFY(!r.error.contains(secret));
            QVERIFY(elapsed < PasswordStore::kDefaultTimeoutMs + 5000);
        };
        QElapsedTimer timer;
        timer.start();
        check(store.write(smbPasswordKey("nas"), secret), timer.restart());
        check(store.read(smbPasswordKey("nas")), timer.restart());
        check(store.remove(smbPasswordKey("nas")), timer.restart());
        QVERIFY(filesHolding(secret).isEmpty());
    }

    void unreachableStoreWritesNoPlainText()
    {
        REQUIRE_MODE("unreachable");
        AppSettings s = withServerAndReaders("nas", {"10.0.0.5"});
        s.setSmbPassword("nas", "unreachable-smb-2");
        s.setKoboPassword("10.0.0.5", "unreachable-kobo-2");
        SettingsStatus status;
        QVERIFY(s.save(&status)); // the rest of the settings are still saved
        QVERIFY(!status.passwordError.isEmpty());
        QVERIFY(!status.passwordError.contains("unreachable-smb-2"));
        QCOMPARE(filesHolding("unreachable-smb-2"), QStringList());
        QCOMPARE(filesHolding("unreachable-kobo-2"), QStringList());

        const AppSettings loaded = AppSettings::load(&status);
        QCOMPARE(loaded.SmbServers.value(0).Host, QStringLiteral("nas"));
        // Null means that no password is known, as opposed to one that is known and empty.
        QVERIFY(loaded.smbPassword("nas").isNull());
        QVERIFY(!status.passwordError.isEmpty());
    }

    // Passwords an older version left in the file stay there until the store
    // can take them; new or changed ones never go into the file.
    void unreachableStoreKeepsLegacyPasswords()
    {
        REQUIRE_MODE("unreachable");
        QVERIFY(writeAll(AppSettings::settingsPath(), R"({
            "SmbServers": [{"Host": "old-nas"}, {"Host": "other"}],
            "KoboIp": "10.2.2.2",
            "Passwords": {"old-nas": "legacy-1", "other": "legacy-2"},
            "KoboPasswords": {"10.2.2.2": "legacy-k"}
        })"));
        SettingsStatus status;
        AppSettings s = AppSettings::load(&status);
        QVERIFY(!status.passwordError.isEmpty());
        // The store's failure is reported, yet the value from the file is still usable.
        QCOMPARE(s.smbPassword("old-nas"), QStringLiteral("legacy-1"));

        // One old password is changed and one host is new; "old-nas" is left alone.
        s.setSmbPassword("other", "changed-3");
        s.setSmbPassword("new-host", "new-4");
        QVERIFY(s.save());

        const QByteArray file = readAll(AppSettings::settingsPath());
        const QJsonObject json = QJsonDocument::fromJson(file).object();
        // An exact comparison: "old-nas" keeps its old value, "other" drops out because legacy-2
        // is outdated and changed-3 may not be written, and "new-host" never appears.
        QCOMPARE(json.value("Passwords").toObject(), QJsonObject({{"old-nas", "legacy-1"}}));
        QCOMPARE(json.value("KoboPasswords").toObject(), QJsonObject({{"10.2.2.2", "legacy-k"}}));
        QVERIFY(!file.contains("changed-3") && !file.contains("new-4") && !file.contains("legacy-2"));
    }
};

int main(int argc, char **argv)
{
    // Everything the credential code could write to lives under one private
    // root, so the test can search it for plain-text copies.
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    privateRoot = root.path();
    // Runs before the application object exists, so Qt and the libraries see the new places from
    // the start. HOME, for example, becomes the folder HOME below the root. The root itself was
    // created before TMPDIR changed and lies in the ordinary temp folder.
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
        const QString dir = root.path() + QLatin1Char('/') + QLatin1String(var);
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }
    // Declared after root and so destroyed before it: the folders outlive the application object.
    QCoreApplication app(argc, argv);
    PasswordStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "password_store_test.moc"
