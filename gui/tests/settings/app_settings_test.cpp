// settings.json: reading rules, the round trip, unusable files, failed saves,
// and the library description for the core. Runs with the session bus pointed
// nowhere, so the credential store is out of reach (password_store_test
// covers it).

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_paths.h"
#include "settings/app_settings.h"
#include "settings/app_settings_json.h"
#include "diagnostics/error_log.h"
#include "support/settings_test_dirs.h"
#include "support/written_settings.h"

namespace {

// A choice with the file's value it keeps, if any.
template <typename Choice, typename Stored>
QString choiceText(const StoredChoice<Choice, Stored> &c)
{
    // The named choice is printed as its enum number, followed by the file's own value if one was
    // kept. A source read as "nfs" gives Smb's number plus " kept nfs", so it compares unequal to
    // a plain Smb.
    return QString::number(int(c.choice()))
        + (c.unnamedValue() ? QStringLiteral(" kept ") + QVariant(*c.unnamedValue()).toString() : QString());
}

// Every field as one text each, so a failed comparison names the field.
QStringList fields(const AppSettings &s)
{
    QStringList out{
        QStringLiteral("LibrarySource=") + choiceText(s.LibrarySource),
        QStringLiteral("LocalLibraryDir=") + s.LocalLibraryDir,
        QStringLiteral("KoboIp=") + s.KoboIp,
        QStringLiteral("KoboIps=") + s.KoboIps.join(QLatin1Char('|')),
        QStringLiteral("KoboHandoffPromptDone=%1").arg(s.KoboHandoffPromptDone),
        QStringLiteral("ThemePreference=") + choiceText(s.ThemePreference),
        QStringLiteral("BrowseMode=%1").arg(int(s.BrowseMode)),
        QStringLiteral("SortOrder=%1").arg(int(s.SortOrder)),
        QStringLiteral("ViewMode=%1").arg(int(s.ViewMode)),
        QStringLiteral("CheckForUpdates=%1").arg(s.CheckForUpdates),
        QStringLiteral("DiagLogging=%1").arg(s.DiagLogging),
        QStringLiteral("WindowGeometry=") + QString::fromLatin1(s.WindowGeometry.toHex()),
        QStringLiteral("Passwords=")
            + QString::fromUtf8(QJsonDocument(s.Passwords).toJson(QJsonDocument::Compact)),
        QStringLiteral("KoboPasswords=")
            + QString::fromUtf8(QJsonDocument(s.KoboPasswords).toJson(QJsonDocument::Compact)),
    };
    // Servers follow the fixed fields, one text each, in list order. The first server of
    // everyKeySet() ends in "|books>calibre/lib,other>", where the bare '>' shows a share whose
    // path is empty.
    for (const SmbServer &v : s.SmbServers) {
        QStringList shares;
        for (const SmbShare &share : v.Shares)
            shares << share.Name + QLatin1Char('>') + share.CalibreMetadataPath;
        // The arg() overload that takes several strings fills the places in one pass, so a "%1"
        // inside a label or host is not substituted again. It accepts strings alone, hence the
        // port's conversion.
        out << QStringLiteral("Server=%1|%2|%3|%4|%5|%6")
                   .arg(v.Label, v.Host, QString::number(v.Port), v.User, v.Domain,
                        shares.join(QLatin1Char(',')));
    }
    return out;
}

// Builds the record for the round trip and for the failed saves. The choices and switches whose
// defaults this test pins down differ from them here, so a key lost on the way to the file or back
// shows up as a difference. No password is set.
AppSettings everyKeySet()
{
    AppSettings s;
    s.LibrarySource = LibraryKind::Local;
    // Spaces at both ends, a letter outside ASCII, quotes, a backslash and "%1": trimming, wrong
    // escaping or a stray arg() would each change this text.
    s.LocalLibraryDir = QStringLiteral(" /srv/Bücher \"Calibre\" %1\\x ");
    SmbServer nas;
    nas.Label = QStringLiteral("Home NAS");
    nas.Host = QStringLiteral("nas.local");
    nas.Port = 1445;
    nas.User = QStringLiteral("bob");
    nas.Domain = QStringLiteral("WORK");
    nas.Shares = {{QStringLiteral("books"), QStringLiteral("calibre/lib")},
                  {QStringLiteral("other"), QString()}};
    // With just a host, this server keeps its default port, blank texts and an empty share list,
    // which the file must still spell out.
    SmbServer bare;
    bare.Host = QStringLiteral("10.0.0.9");
    s.SmbServers = {nas, bare};
    s.KoboIp = QStringLiteral("10.0.0.5");
    // The empty entry in the middle and the trailing tab must survive, so neither saving nor
    // loading may drop or trim entries of this list.
    s.KoboIps = {QStringLiteral("10.0.0.5"), QString(), QStringLiteral("kobo.lan\t")};
    s.KoboHandoffPromptDone = true;
    s.ThemePreference = Theme::Dark;
    s.BrowseMode = Browse::Mode::Series;
    s.SortOrder = Browse::Sort::AToZ;
    s.ViewMode = ViewLayout::List;
    s.CheckForUpdates = false;
    s.DiagLogging = true;
    // One byte of each value from 0 to 255, including zero, so treating the geometry as text or as
    // a zero-terminated string would damage it.
    for (int i = 0; i < 256; ++i)
        s.WindowGeometry.append(char(i));
    return s;
}

// The keys of the objects at one indentation depth of an indented JSON text, in order.
QStringList keysAtDepth(const QByteArray &json, int depth)
{
    QStringList keys;
    // One level is four spaces, and an array and the object inside it add a level each. Depth 1 is
    // therefore the top-level keys, depth 3 the keys of a server and depth 5 those of a share. A
    // quote must follow exactly that many spaces, so deeper lines do not match, and
    // MultilineOption lets ^ match at the start of a line.
    const QRegularExpression re(QStringLiteral("^ {%1}\"(\\w+)\":").arg(depth * 4),
                                QRegularExpression::MultilineOption);
    // Repeated names stay in the list: two servers give their key names twice, which lets a caller
    // check the order within both objects.
    auto it = re.globalMatch(QString::fromUtf8(json));
    while (it.hasNext())
        keys << it.next().captured(1);
    return keys;
}

// A key's value as the record writes it to the file.
QVariant written(const AppSettings &a, const char *key)
{
    // Goes through writtenJson(), so a test sees what a save would store, including a kept value,
    // and not the enum held in memory.
    const QJsonValue v = writtenJson(a).value(QLatin1String(key));
    // Numbers come back as int, the type the tables use for expected numbers. A fractional number,
    // or one too large for int, would come back as 0.
    return v.isDouble() ? QVariant(v.toInt()) : v.toVariant();
}

// Looks up a getter by the name given in a data row and applies it to the record. The choices go
// through written(), the plain fields are read directly, and the three lower-case names gather one
// value from across the servers. A new name in readRules_data() needs a getter here: an unknown
// one yields an empty std::function, and calling that throws.
QVariant field(const AppSettings &s, const QString &name)
{
    static const QHash<QString, std::function<QVariant(const AppSettings &)>> getters{
        {"LibrarySource", [](const AppSettings &a) { return written(a, "LibrarySource"); }},
        {"SortOrder", [](const AppSettings &a) { return written(a, "SortOrder"); }},
        {"BrowseMode", [](const AppSettings &a) { return written(a, "BrowseMode"); }},
        {"ThemePreference", [](const AppSettings &a) { return written(a, "ThemePreference"); }},
        {"ViewMode", [](const AppSettings &a) { return written(a, "ViewMode"); }},
        {"CheckForUpdates", [](const AppSettings &a) { return QVariant(a.CheckForUpdates); }},
        {"DiagLogging", [](const AppSettings &a) { return QVariant(a.DiagLogging); }},
        {"KoboIps", [](const AppSettings &a) { return QVariant(a.KoboIps); }},
        {"WindowGeometry", [](const AppSettings &a) { return QVariant(a.WindowGeometry); }},
        {"serverHosts",
         [](const AppSettings &a) {
             QStringList hosts;
             for (const SmbServer &v : a.SmbServers)
                 hosts << v.Host;
             return QVariant(hosts);
         }},
        {"serverPorts",
         [](const AppSettings &a) {
             QVariantList ports;
             for (const SmbServer &v : a.SmbServers)
                 ports << v.Port;
             return QVariant(ports);
         }},
        {"shareNames",
         [](const AppSettings &a) {
             // Flattens the shares of the servers into one list. A share without a name still adds
             // an empty text, so a dropped entry would shorten the list and be noticed.
             QStringList names;
             for (const SmbServer &v : a.SmbServers)
                 for (const SmbShare &share : v.Shares)
                     names << share.Name;
             return QVariant(names);
         }},
    };
    return getters.value(name)(s);
}

// Root ignores permission bits; act as an ordinary user for the duration.
class Unprivileged
{
public:
    Unprivileged()
    {
        // The group goes first, because once the effective user is no longer root the process may
        // not be allowed to change its group. Just the effective IDs change; the real user stays
        // root, which lets the destructor switch back. An ordinary user skips all this.
        if (::geteuid() == 0)
            m_switched = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    }
    ~Unprivileged()
    {
        // Reverse order of the constructor: root is regained first, so that the group change is
        // made with its rights.
        if (m_switched) {
            [[maybe_unused]] const int u = ::seteuid(0);
            [[maybe_unused]] const int g = ::setegid(0);
        }
    }

private:
    // True only when both switches succeeded; otherwise the destructor leaves the IDs alone.
    bool m_switched = false;
};

// One library setup as a row of test data, turned into a record by buildLibrary(). The default
// arguments make the type default constructible, which QVariant needs to carry it through a test
// column, and let a row stop at the last value it cares about, as in LibraryCase{"smb"}.
struct LibraryCase
{
    LibraryCase(const QString &source = QString(), const QString &dir = QString(),
                bool server = false, const QString &host = QString(), bool share = false,
                const QString &password = QString())
        : source(source), dir(dir), server(server), host(host), share(share), password(password)
    {
    }
    // The text as it would stand in the file, not the enum, so a row can ask for an unnamed source
    // such as "Local" with a capital.
    QString source;
    QString dir;
    bool server;
    QString host;
    // Counts only when server is true, since the share belongs to that server; the password
    // likewise is stored only along with a server.
    bool share;
    QString password;
};

// Turns a case into a record. User, domain, port, share name and share path are fixed, so the
// expected texts in the tables can name "bob", "WORK", "books" and "calibre".
AppSettings buildLibrary(const LibraryCase &c)
{
    AppSettings s;
    // The source passes through the real reading rules, so "Local" ends up as Smb with its text
    // kept. The other fields are assigned after this call and so do not depend on how it treats
    // absent keys.
    readSettingsJson({{QStringLiteral("LibrarySource"), c.source}}, s);
    s.LocalLibraryDir = c.dir;
    if (c.server) {
        SmbServer v;
        v.Host = c.host;
        v.User = QStringLiteral("bob");
        v.Domain = QStringLiteral("WORK");
        v.Port = 1445;
        if (c.share)
            v.Shares = {{QStringLiteral("books"), QStringLiteral("calibre")}};
        s.SmbServers = {v};
        // Stored under the host exactly as given, spaces included, because SMB password keys are
        // not trimmed. For the host " nas " a lookup must use the same padded text.
        s.setSmbPassword(c.host, c.password);
    }
    return s;
}

} // namespace

// Has to stand at global scope, outside the unnamed namespace, and ahead of the first
// addColumn<LibraryCase>() that relies on it.
Q_DECLARE_METATYPE(LibraryCase)

class AppSettingsTest : public QObject
{
    Q_OBJECT

private:
    // The folder in which settings.json and errors.log of the current test land. init() and
    // cleanup() replace it for each test function and each data row, so no row sees files left by
    // another.
    std::unique_ptr<SettingsFolder> m_folder;

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row; if the check fails
    // here, that test's body is not run.
    void init()
    {
        m_folder = std::make_unique<SettingsFolder>();
        QVERIFY(m_folder->isValid());
    }
    // Runs after a failed test as well, so the old folder is gone before init() builds the next
    // one.
    void cleanup() { m_folder.reset(); }

    void noFileGivesDefaults()
    {
        SettingsStatus status;
        const AppSettings s = AppSettings::load(&status);
        QCOMPARE(fields(s), fields(AppSettings()));
        // The comparison above would still pass if a default changed, since both sides would
        // change with it. These lines pin the defaults themselves.
        QCOMPARE(s.LibrarySource.choice(), LibraryKind::Smb);
        QCOMPARE(s.SortOrder, Browse::Sort::Newest);
        QCOMPARE(s.ViewMode, ViewLayout::Grid);
        QVERIFY(s.CheckForUpdates);
        QVERIFY(!s.isConfigured());
        // A missing file is the normal first start and not an error: nothing is reported and
        // nothing is set aside. An existing but empty file is treated differently, see
        // unusableFileIsKeptAside().
        QVERIFY(status.fileError.isEmpty());
        QVERIFY(!QFile::exists(m_folder->file("settings.json.bad")));
    }

    void settingsPathFollowsAppData()
    {
        // The two paths come from separate functions, so both are checked against the same folder.
        QCOMPARE(AppSettings::settingsPath(),
                 m_folder->root() + QStringLiteral("/com.marlox.Shelvix/settings.json"));
        QCOMPARE(dataDirPath(), m_folder->root() + QStringLiteral("/com.marlox.Shelvix"));
    }

    void settingsAndLogShareOneFolder_data()
    {
        QTest::addColumn<bool>("appData");
        QTest::newRow("APPDATA set") << true;
        QTest::newRow("APPDATA empty: the data home") << false;
    }

    // settings.json and errors.log land together, under APPDATA or else in
    // the data home under the names main() gives the program.
    void settingsAndLogShareOneFolder()
    {
        QFETCH(bool, appData);
        QTemporaryDir dataHome;
        QVERIFY(dataHome.isValid());
        const QString app = QCoreApplication::applicationName();
        const QString org = QCoreApplication::organizationName();
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        // qgetenv() returns an empty array both for an unset variable and for an empty one, so
        // whether it existed has to be remembered separately to restore it faithfully.
        const bool hadHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        // Set up before the first change, because a failing QCOMPARE returns from the function at
        // once and the changed names and data home would otherwise leak into later tests.
        const auto restore = qScopeGuard([&] {
            QCoreApplication::setApplicationName(app);
            QCoreApplication::setOrganizationName(org);
            if (hadHome)
                qputenv("XDG_DATA_HOME", home);
            else
                qunsetenv("XDG_DATA_HOME");
        });
        // The folder in the data home is built from these two names, organization first, so they
        // must be in place before a path is asked for.
        QCoreApplication::setApplicationName(QStringLiteral("Marlox Shelvix"));
        QCoreApplication::setOrganizationName(QStringLiteral("Marlox Software"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        // An APPDATA that is set but empty has to count as not set, and not lead to a path that
        // starts at the root.
        if (!appData)
            qputenv("APPDATA", "");

        // The folder names differ: "com.marlox.Shelvix" under APPDATA, but organization and
        // program name as two levels under the data home.
        const QString folder = appData
            ? m_folder->root() + QStringLiteral("/com.marlox.Shelvix")
            : dataHome.path() + QStringLiteral("/Marlox Software/Marlox Shelvix");
        QCOMPARE(AppSettings::settingsPath(), folder + QStringLiteral("/settings.json"));
        QCOMPARE(dataDirPath(), folder);
        // A new ErrorLog is created here, after the environment was changed, so its path is worked
        // out under the conditions of this row.
        QCOMPARE(ErrorLog().filePath(), folder + QStringLiteral("/errors.log"));
    }

    // Saves the full record, checks the raw text, loads it and compares field by field, then saves
    // the loaded record again. The first half guards the file's format for other readers, the
    // second guards against loss in either direction.
    void roundTripKeepsEveryKey()
    {
        const AppSettings written = everyKeySet();
        SettingsStatus status;
        QVERIFY(written.save(&status));
        QVERIFY2(status.fileError.isEmpty(), qPrintable(status.fileError));

        const QByteArray first = readAll(AppSettings::settingsPath());
        // Order counts as well as presence. QJsonObject sorts its keys by name, so this order
        // cannot come from simply serializing one. With no password in the record, neither
        // password key appears.
        QCOMPARE(keysAtDepth(first, 1),
                 QStringList({"LibrarySource", "LocalLibraryDir", "SmbServers", "KoboIp",
                              "KoboIps", "KoboHandoffPromptDone", "ThemePreference",
                              "BrowseMode", "SortOrder", "ViewMode", "CheckForUpdates",
                              "DiagLogging", "WindowGeometry"}));
        const QStringList serverKeys{"Label", "Host", "Port", "User", "Domain", "Shares"};
        // The second server has just a host, yet writes the same six keys: defaults are spelled
        // out and not left out.
        QCOMPARE(keysAtDepth(first, 3), serverKeys + serverKeys);
        // Both pairs belong to the first server. Its second share writes its path key although the
        // path is empty, and the server without shares adds nothing.
        QCOMPARE(keysAtDepth(first, 5),
                 QStringList({"Name", "CalibreMetadataPath", "Name", "CalibreMetadataPath"}));
        // Other programs read the file too: it must be plain JSON with standard base64.
        const QJsonObject json = QJsonDocument::fromJson(first).object();
        QCOMPARE(json.value("WindowGeometry").toString(),
                 QString::fromLatin1(written.WindowGeometry.toBase64()));
        // toInt() on a JSON text would give 0, so this also proves that the port is stored as a
        // number.
        QCOMPARE(json.value("SmbServers").toArray().at(0).toObject().value("Port").toInt(), 1445);

        const AppSettings read = AppSettings::load();
        QCOMPARE(fields(read), fields(written));

        // Saving what was just read must give the same bytes; otherwise the file would drift a
        // little with each load and save.
        QVERIFY(read.save());
        QCOMPARE(readAll(AppSettings::settingsPath()), first);
    }

    void readRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        // Sort order runs from 0 to 4 with 3 as default. Whole numbers outside are moved to the
        // nearest end, so 9 becomes 4 and -2 becomes 0, while a value that is no whole number
        // falls back to 3.
        QTest::newRow("sort above range") << QByteArray(R"({"SortOrder": 9})") << "SortOrder" << QVariant(4);
        QTest::newRow("sort below range") << QByteArray(R"({"SortOrder": -2})") << "SortOrder" << QVariant(0);
        QTest::newRow("sort not whole") << QByteArray(R"({"SortOrder": 2.5})") << "SortOrder" << QVariant(3);
        QTest::newRow("sort as text") << QByteArray(R"({"SortOrder": "2"})") << "SortOrder" << QVariant(3);
        // This number is 2^32 + 2. Cut to 32 bits it would turn into a valid 2, so the expected 3
        // shows that it is rejected and not truncated.
        QTest::newRow("sort beyond 32 bits") << QByteArray(R"({"SortOrder": 4294967298})") << "SortOrder" << QVariant(3);
        QTest::newRow("browse above range") << QByteArray(R"({"BrowseMode": 7})") << "BrowseMode" << QVariant(3);
        // Unlike the sort order, the theme's number is not moved into range but goes back to the
        // file as it was read.
        QTest::newRow("theme not limited") << QByteArray(R"({"ThemePreference": 5})") << "ThemePreference" << QVariant(5);
        QTest::newRow("view mode exact") << QByteArray(R"({"ViewMode": "list"})") << "ViewMode" << QVariant("list");
        // Case matters, and an unknown view mode is replaced by "grid"; for the library source,
        // two rows down the table, unknown text is kept.
        QTest::newRow("view mode capital") << QByteArray(R"({"ViewMode": "List"})") << "ViewMode" << QVariant("grid");
        QTest::newRow("source kept as read") << QByteArray(R"({"LibrarySource": "Local"})") << "LibrarySource" << QVariant("Local");
        QTest::newRow("source not text") << QByteArray(R"({"LibrarySource": 1})") << "LibrarySource" << QVariant("smb");
        // Neither text nor numbers are converted to a switch. The defaults are true here and false
        // for DiagLogging, so in both rows a conversion would give the opposite of what is
        // expected.
        QTest::newRow("bool as text") << QByteArray(R"({"CheckForUpdates": "false"})") << "CheckForUpdates" << QVariant(true);
        QTest::newRow("bool false") << QByteArray(R"({"CheckForUpdates": false})") << "CheckForUpdates" << QVariant(false);
        QTest::newRow("bool as number") << QByteArray(R"({"DiagLogging": 1})") << "DiagLogging" << QVariant(false);
        // An entry that is not text becomes an empty text and holds its place, and the spaces
        // around " b " stay.
        QTest::newRow("reader list keeps odd entries")
            << QByteArray(R"({"KoboIps": ["a", 5, " b "]})") << "KoboIps"
            << QVariant(QStringList({"a", "", " b "}));
        QTest::newRow("reader list not a list") << QByteArray(R"({"KoboIps": "a"})") << "KoboIps" << QVariant(QStringList());
        QTest::newRow("port missing")
            << QByteArray(R"({"SmbServers": [{"Host": "nas"}]})") << "serverPorts" << QVariant(QVariantList{445});
        // A port given as text is not parsed: the default 445 applies, not 139.
        QTest::newRow("port as text")
            << QByteArray(R"({"SmbServers": [{"Host": "nas", "Port": "139"}]})") << "serverPorts" << QVariant(QVariantList{445});
        // The 7 turns into a server with blank fields and is not skipped, so the positions of the
        // servers after it do not shift. The next row asks the same of shares.
        QTest::newRow("server not an object kept")
            << QByteArray(R"({"SmbServers": [7, {"Host": "nas"}]})") << "serverHosts"
            << QVariant(QStringList({"", "nas"}));
        QTest::newRow("share not an object kept")
            << QByteArray(R"({"SmbServers": [{"Shares": [3, {"Name": "b"}]}]})") << "shareNames"
            << QVariant(QStringList({"", "b"}));
        // "AAEC" decodes to the bytes 0, 1, 2. The length is passed explicitly because the data
        // starts with a zero byte, at which a plain C string would end.
        QTest::newRow("geometry base64")
            << QByteArray(R"({"WindowGeometry": "AAEC"})") << "WindowGeometry" << QVariant(QByteArray("\x00\x01\x02", 3));
        // Characters outside the base64 alphabet are skipped, so "AA!E C" reads the same as
        // "AAEC".
        QTest::newRow("geometry lenient")
            << QByteArray(R"({"WindowGeometry": "AA!E C"})") << "WindowGeometry" << QVariant(QByteArray("\x00\x01\x02", 3));
        QTest::newRow("geometry not text")
            << QByteArray(R"({"WindowGeometry": 12})") << "WindowGeometry" << QVariant(QByteArray());
    }

    void readRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        QVERIFY(writeAll(AppSettings::settingsPath(), json));
        // The :: is needed because the fetched local variable named field hides the function. The
        // row goes through a real file and load(), while choicesReadFromTheFile() calls the reader
        // directly.
        QCOMPARE(::field(AppSettings::load(), field), expected);
    }

    // Every choice is read and limited in one place: the record holds a named
    // choice, and the file gets back what it held, or the choice's own value.
    void choicesReadFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QVariant>("written");

        const int smb = int(LibraryKind::Smb), local = int(LibraryKind::Local);
        QTest::newRow("source local") << QByteArray(R"({"LibrarySource": "local"})") << "LibrarySource" << local << QVariant("local");
        QTest::newRow("source smb") << QByteArray(R"({"LibrarySource": "smb"})") << "LibrarySource" << smb << QVariant("smb");
        // An unknown source acts as Smb, but its text is remembered and written back, so a save
        // does not wipe out a value this program has no name for.
        QTest::newRow("source unknown") << QByteArray(R"({"LibrarySource": "nfs"})") << "LibrarySource" << smb << QVariant("nfs");
        QTest::newRow("source capital Local") << QByteArray(R"({"LibrarySource": "Local"})") << "LibrarySource" << smb << QVariant("Local");
        // Even an empty text counts as a value to keep: it goes back as empty and not as "smb".
        QTest::newRow("source empty") << QByteArray(R"({"LibrarySource": ""})") << "LibrarySource" << smb << QVariant("");
        // A value of the wrong type is not kept. It behaves like a missing key, and the file gets
        // the default's own text.
        QTest::newRow("source a list") << QByteArray(R"({"LibrarySource": ["local"]})") << "LibrarySource" << smb << QVariant("smb");
        QTest::newRow("source missing") << QByteArray("{}") << "LibrarySource" << smb << QVariant("smb");

        QTest::newRow("theme system") << QByteArray(R"({"ThemePreference": 0})") << "ThemePreference" << int(Theme::System) << QVariant(0);
        QTest::newRow("theme dark") << QByteArray(R"({"ThemePreference": 2})") << "ThemePreference" << int(Theme::Dark) << QVariant(2);
        // A whole number without a name shows as Light and is kept: 7 goes back as 7, and -1 as
        // -1. A value that is no whole int, as in the rows below, gives System and is written as
        // 0.
        QTest::newRow("theme above range") << QByteArray(R"({"ThemePreference": 7})") << "ThemePreference" << int(Theme::Light) << QVariant(7);
        QTest::newRow("theme below range") << QByteArray(R"({"ThemePreference": -1})") << "ThemePreference" << int(Theme::Light) << QVariant(-1);
        QTest::newRow("theme as text") << QByteArray(R"({"ThemePreference": "2"})") << "ThemePreference" << int(Theme::System) << QVariant(0);
        QTest::newRow("theme not whole") << QByteArray(R"({"ThemePreference": 1.5})") << "ThemePreference" << int(Theme::System) << QVariant(0);
        // 2^32 + 2 again: truncated to 32 bits it would pass for 2, which is Dark.
        QTest::newRow("theme beyond 32 bits") << QByteArray(R"({"ThemePreference": 4294967298})") << "ThemePreference" << int(Theme::System) << QVariant(0);

        QTest::newRow("browse in range") << QByteArray(R"({"BrowseMode": 2})") << "BrowseMode" << 2 << QVariant(2);
        // Browse mode and sort order have no kept value. The limited number replaces the file's,
        // so -4 is used as 0 and also saved as 0.
        QTest::newRow("browse below range") << QByteArray(R"({"BrowseMode": -4})") << "BrowseMode" << 0 << QVariant(0);
        QTest::newRow("browse as bool") << QByteArray(R"({"BrowseMode": true})") << "BrowseMode" << 0 << QVariant(0);
        QTest::newRow("sort in range") << QByteArray(R"({"SortOrder": 1})") << "SortOrder" << 1 << QVariant(1);
        QTest::newRow("sort above range") << QByteArray(R"({"SortOrder": 5})") << "SortOrder" << 4 << QVariant(4);
        QTest::newRow("sort missing") << QByteArray("{}") << "SortOrder" << 3 << QVariant(3);

        QTest::newRow("view list") << QByteArray(R"({"ViewMode": "list"})") << "ViewMode" << int(ViewLayout::List) << QVariant("list");
        QTest::newRow("view grid") << QByteArray(R"({"ViewMode": "grid"})") << "ViewMode" << int(ViewLayout::Grid) << QVariant("grid");
        // View mode keeps nothing either: "tiles" is shown as the grid and saved as "grid".
        QTest::newRow("view unknown") << QByteArray(R"({"ViewMode": "tiles"})") << "ViewMode" << int(ViewLayout::Grid) << QVariant("grid");
        QTest::newRow("view a number") << QByteArray(R"({"ViewMode": 1})") << "ViewMode" << int(ViewLayout::Grid) << QVariant("grid");
    }

    void choicesReadFromTheFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(int, choice);
        QFETCH(QVariant, written);
        AppSettings s;
        // Reads from the parsed object without a file, so a failure here lies in the reading rules
        // and not in loading.
        readSettingsJson(QJsonDocument::fromJson(json).object(), s);
        const QHash<QString, int> choices{
            {"LibrarySource", int(s.LibrarySource.choice())},
            {"ThemePreference", int(s.ThemePreference.choice())},
            {"BrowseMode", int(s.BrowseMode)},
            {"SortOrder", int(s.SortOrder)},
            {"ViewMode", int(s.ViewMode)},
        };
        // The fallback of -100 matches none of the expected choices, so a mistyped key in a row
        // fails instead of passing by chance.
        QCOMPARE(choices.value(key, -100), choice);
        // The :: reaches the function hidden by the fetched variable. The temporary behind
        // qPrintable() lives until the end of the whole expression, long enough for the call.
        QCOMPARE(::written(s, qPrintable(key)), written);
    }

    // A kept value goes along with copies (the store's record, the dialog's
    // copy) until a choice is set.
    void choosingAnewDropsTheKeptValue()
    {
        AppSettings s;
        readSettingsJson(QJsonDocument::fromJson(R"({"LibrarySource": "nfs", "ThemePreference": 7})").object(), s);
        const AppSettings copy = s;
        QCOMPARE(written(copy, "LibrarySource"), QVariant("nfs"));
        QCOMPARE(written(copy, "ThemePreference"), QVariant(7));

        // Smb and Light are already the choices in effect for "nfs" and 7. Assigning them must
        // still drop the kept values, so the assignment may not be skipped because the choice
        // looks unchanged.
        s.LibrarySource = LibraryKind::Smb;
        s.ThemePreference = Theme::Light;
        QCOMPARE(written(s, "LibrarySource"), QVariant("smb"));
        QCOMPARE(written(s, "ThemePreference"), QVariant(1));
        // The copy still has its own kept value: setting a choice on one record must not reach
        // into another.
        QCOMPARE(written(copy, "LibrarySource"), QVariant("nfs"));
    }

    // Files written by earlier versions of this program from the same input
    // (settings_files/*.saved.json): a save must not change a byte of them.
    void savedFileIsUnchanged_data()
    {
        QTest::addColumn<QString>("input"); // empty: no settings file
        QTest::addColumn<bool>("viewChanged");
        QTest::addColumn<QString>("saved");
        QTest::newRow("defaults") << "" << false << "defaults.saved.json";
        QTest::newRow("every key") << "every_key.json" << false << "every_key.saved.json";
        QTest::newRow("choices in range") << "in_range.json" << false << "in_range.saved.json";
        QTest::newRow("odd choices") << "odd_choices.json" << false << "odd_choices.saved.json";
        // Same input as the row above, but the three view fields are set before saving, as when a
        // user changes the view while unusual values sit in the file.
        QTest::newRow("odd choices, view changed")
            << "odd_choices.json" << true << "odd_choices.view_changed.saved.json";
        QTest::newRow("capital Local, negative numbers")
            << "capital_local.json" << false << "capital_local.saved.json";
        QTest::newRow("wrong types") << "wrong_types.json" << false << "wrong_types.saved.json";
        QTest::newRow("theme beyond 32 bits")
            << "theme_beyond_32_bits.json" << false << "theme_beyond_32_bits.saved.json";
    }

    void savedFileIsUnchanged()
    {
        QFETCH(QString, input);
        QFETCH(bool, viewChanged);
        QFETCH(QString, saved);
        const QString files = QFINDTESTDATA("settings_files");
        QVERIFY(!files.isEmpty());
        // For the "defaults" row nothing is written, so load() takes the path for a missing file
        // and the save creates it from scratch.
        if (!input.isEmpty())
            QVERIFY(writeAll(AppSettings::settingsPath(), readAll(files + "/" + input)));
        AppSettings s = AppSettings::load();
        if (viewChanged) {
            s.BrowseMode = Browse::Mode::Author;
            s.SortOrder = Browse::Sort::ZToA;
            s.ViewMode = ViewLayout::List;
        }
        QVERIFY(s.save());
        const QByteArray expected = readAll(files + "/" + saved);
        // An expected file that reads as empty is caught here, before the comparison could pass or
        // fail for the wrong reason.
        QVERIFY(!expected.isEmpty());
        // Compares bytes, not parsed JSON, so indentation, key order and line ends are part of the
        // check.
        QCOMPARE(readAll(AppSettings::settingsPath()), expected);
    }

    void legacyPasswordKeysAreRead()
    {
        // Here the passwords stand in settings.json itself. The entry "odd" has a number as its
        // value, and the reader's address is padded with spaces.
        QVERIFY(writeAll(AppSettings::settingsPath(), R"({
            "SmbServers": [{"Host": "nas"}],
            "KoboIp": "10.0.0.2",
            "Passwords": {"nas": "smb-secret", "odd": 5},
            "KoboPasswords": {" 10.0.0.2 ": "kobo-secret"}
        })"));
        const AppSettings s = AppSettings::load();
        QCOMPARE(s.smbPassword("nas"), QStringLiteral("smb-secret"));
        // A value that is not text gives a null string, the same answer as for a host without a
        // password.
        QVERIFY(s.smbPassword("odd").isNull());
        // The padded key in the file is found under the trimmed address, as reader addresses are
        // trimmed where passwords are concerned.
        QCOMPARE(s.koboPassword("10.0.0.2"), QStringLiteral("kobo-secret"));
    }

    void unusableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("broken json") << QByteArray(R"({"LibrarySource": "local",)");
        // An existing file with no content is unusable and is set aside, unlike a missing one.
        QTest::newRow("empty file") << QByteArray();
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("top level array") << QByteArray(R"(["local"])");
        // The length of 10 is given because of the zero byte in the middle: three bytes and the
        // seven letters of "garbage". The hex escape ends by itself at the 'g', which is no hex
        // digit.
        QTest::newRow("binary") << QByteArray("\xff\xfe\x00garbage", 10);
    }

    // Loads a file that cannot be used, then a second one, and finally saves. The user's bytes
    // must survive all three steps, while the program carries on with defaults and reports the
    // problem both in the status and in the log.
    void unusableFileIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        const QString path = AppSettings::settingsPath();
        QVERIFY(writeAll(path, bytes));

        SettingsStatus status;
        const AppSettings s = AppSettings::load(&status);
        QCOMPARE(fields(s), fields(AppSettings()));
        QVERIFY(!status.fileError.isEmpty());
        // The file is moved and not copied, so the next load finds no file and does not report the
        // same problem again.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(readAll(path + ".bad"), bytes);

        // The log entry names the place the file was moved to, so that it can be found.
        const QString log = QString::fromUtf8(readAll(m_folder->file("errors.log")));
        QVERIFY2(log.contains("[settings] ") && log.contains(path + ".bad"), qPrintable(log));

        // A later bad file never replaces the first one kept aside.
        QVERIFY(writeAll(path, "second"));
        AppSettings::load();
        QCOMPARE(readAll(path + ".bad"), bytes);
        QCOMPARE(readAll(path + ".1.bad"), QByteArray("second"));

        // Saving afterwards writes a fresh file beside the kept ones.
        QVERIFY(s.save());
        QVERIFY(QJsonDocument::fromJson(readAll(path)).isObject());
        QCOMPARE(readAll(path + ".bad"), bytes);
    }

    void failedSaveKeepsOldFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("read-only folder") << "read-only";
        QTest::newRow("folder is a file") << "folder-is-file";
        QTest::newRow("write fails midway") << "size-limit";
    }

    // Brings about one of three faults, attempts a save, and checks that it reports failure,
    // leaves the old content alone and leaves no partial file behind. The fault is undone before
    // the checks, because a failing check returns at once.
    void failedSaveKeepsOldFile()
    {
        QFETCH(QString, fault);
        const QString dir = m_folder->dir();
        const bool folderIsFile = fault == "folder-is-file";
        AppSettings s = everyKeySet();
        if (folderIsFile) {
            // Nothing has been saved yet, so a plain file can take the folder's name; the settings
            // folder can then be neither created nor entered.
            QVERIFY(writeAll(dir, "not a folder"));
        } else {
            QVERIFY(s.save());
        }
        // What must survive unchanged: the plain file in the folder's place, or the settings file
        // saved just before.
        const QString blocked = folderIsFile ? dir : AppSettings::settingsPath();
        const QByteArray before = readAll(blocked);

        s.ThemePreference = Theme::Light;
        // Changes the content and makes the new text longer than 4096 characters, well past the
        // 1024-byte limit used below.
        s.LocalLibraryDir += QString(4096, QLatin1Char('x'));
        SettingsStatus status;
        // Starts as true, so a branch that forgot to save would fail the check and not pass
        // unnoticed.
        bool saved = true;
        if (fault == "read-only") {
            // The outer folder must be readable and passable for others, or the ordinary user
            // below could not even reach the settings folder and the save would fail for another
            // reason.
            QVERIFY(QFile::setPermissions(m_folder->root(), QFile::ReadOwner | QFile::WriteOwner
                                              | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther));
            // Without write permission on the folder no file can be created or renamed in it,
            // whatever the permissions of settings.json itself.
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner
                                              | QFile::ReadOther | QFile::ExeOther));
            {
                // The inner braces end the switch right after the save, because restoring the
                // permissions below takes the folder's owner or root.
                const Unprivileged asUser;
                saved = s.save(&status);
            }
            // Done ahead of the checks, so that the temporary folder can be removed even if one of
            // them fails.
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else if (fault == "size-limit") {
            // Files may not grow past 1 KiB: the new text cannot be written out.
            struct rlimit old;
            QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
            struct rlimit small = old;
            // Just the soft limit is lowered. The hard limit stays, which lets an unprivileged
            // process raise the soft one back to its old value.
            small.rlim_cur = 1024;
            // Growing a file past the limit raises SIGXFSZ, whose default action ends the process.
            // Once it is ignored, the write fails with an error that save() can report. Both
            // signal and limit apply to the whole process, so they are put back right after the
            // save.
            const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
            saved = s.save(&status);
            ::setrlimit(RLIMIT_FSIZE, &old);
            ::signal(SIGXFSZ, oldHandler);
        } else {
            saved = s.save(&status);
        }

        QVERIFY(!saved);
        QVERIFY(!status.fileError.isEmpty());
        QCOMPARE(readAll(blocked), before);
        // A save that gave up must not leave a temporary file, so hidden files are listed too.
        // errors.log may be there, since a failure can be logged. In the other case there is no
        // folder to list.
        if (!folderIsFile) {
            QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
            left.removeAll("errors.log");
            QCOMPARE(left, QStringList{"settings.json"});
        }
    }

    void libraryConfig_data()
    {
        QTest::addColumn<LibraryCase>("library");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("diag");
        QTest::addColumn<QString>("expected");

        // This case also has a server, a share and a password, yet the expected text holds just
        // the source and the folder: SMB details are not passed on for a local library. The space
        // at the folder's end stays.
        const LibraryCase local{"local", "/books/Cal ibre ", true, "nas", true, "pw"};
        // The reverse case: the local folder is set but sent empty. The host goes out with its
        // spaces, and the quote and backslash in the password test the escaping.
        const LibraryCase full{"smb", "/ignored", true, " nas ", true, "p\"w\\"};
        // For SMB the eight keys are present even when their values are empty.
        const QString emptySmb = R"({"source":"smb","local_dir":"","host":"","share":"","remote_dir":"","user":"","pass":"","domain":""})";
        // Not a raw string: moc misreads a backslash inside one.
        const QString fullSmb = "{\"source\":\"smb\",\"local_dir\":\"\",\"host\":\" nas \","
                                "\"share\":\"books\",\"remote_dir\":\"calibre\",\"user\":\"bob\","
                                "\"pass\":\"p\\\"w\\\\\",\"domain\":\"WORK\"}";

        QTest::newRow("local") << local << false << false
                               << R"({"source":"local","local_dir":"/books/Cal ibre "})";
        QTest::newRow("local, fresh and diag") << local << true << true
                                               << R"({"source":"local","local_dir":"/books/Cal ibre ","fresh":"1","diag":"1"})";
        QTest::newRow("local, diag only") << local << false << true
                                          << R"({"source":"local","local_dir":"/books/Cal ibre ","diag":"1"})";
        QTest::newRow("no settings at all") << LibraryCase{"smb"} << false << false << emptySmb;
        // The kept text "Local" is for the settings file alone. The core is told the choice in
        // effect, "smb", and the folder is left out.
        QTest::newRow("capital Local is smb")
            << LibraryCase{"Local", "/books"} << false << false << emptySmb;
        QTest::newRow("smb") << full << false << false << fullSmb;
        // Inserts the extra key before the closing brace; a quote followed by a brace occurs once
        // in the text, at its end. The switches are sent as the text "1" and left out when off.
        QTest::newRow("smb, fresh only") << full << true << false
                                         << QString(fullSmb).replace("\"}", "\",\"fresh\":\"1\"}");
        // Without a share, user, password and domain are sent empty too, although the record has
        // them; just the host remains.
        QTest::newRow("smb without a share")
            << LibraryCase{"smb", "", true, "nas", false, "pw"} << false << false
            << R"({"source":"smb","local_dir":"","host":"nas","share":"","remote_dir":"","user":"","pass":"","domain":""})";
    }

    void libraryConfig()
    {
        QFETCH(LibraryCase, library);
        QFETCH(bool, fresh);
        QFETCH(bool, diag);
        QFETCH(QString, expected);
        // Compares the whole text, so key order and the absence of spaces count as well.
        QCOMPARE(buildLibrary(library).sourceJson(fresh, diag), expected);
    }

    // A database path is sent as its folder, so both forms of the field open;
    // the stored value stays as typed.
    void libraryFolderFromDatabasePath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("folder") << "calibre" << "calibre";
        QTest::newRow("database in folder") << "calibre/metadata.db" << "calibre";
        // The part before the name is passed on with its backslashes and not converted to forward
        // slashes.
        QTest::newRow("backslash") << "books\\calibre\\metadata.db" << "books\\calibre";
        QTest::newRow("any ASCII case") << "Calibre/METADATA.Db" << "Calibre";
        // Both separators go, so no trailing slash is left on the folder.
        QTest::newRow("doubled separator") << "calibre//metadata.db" << "calibre";
        // An empty result stands for the root of the share.
        QTest::newRow("database at the share's root") << "metadata.db" << "";
        QTest::newRow("leading separator") << "/metadata.db" << "";
        // A separator at the end means that the last part is empty, so the path is taken as a
        // folder and passed on as it is, trailing slash included.
        QTest::newRow("folder named like the database") << "calibre/metadata.db/" << "calibre/metadata.db/";
        // The last part must equal the database name as a whole. Neither a longer ending nor, in
        // the next row, a longer beginning counts.
        QTest::newRow("other file") << "calibre/metadata.db-journal" << "calibre/metadata.db-journal";
        QTest::newRow("longer name") << "calibre/old-metadata.db" << "calibre/old-metadata.db";
        // The letter here looks like a D but is not an ASCII one, so ignoring case must not make
        // it match.
        QTest::newRow("not ASCII") << QString::fromUtf8("calibre/metadata.\u0110b") << QString::fromUtf8("calibre/metadata.\u0110b");
        QTest::newRow("empty") << "" << "";
    }

    void libraryFolderFromDatabasePath()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        AppSettings s = buildLibrary({"smb", "", true, "nas", true, "pw"});
        s.SmbServers.first().Shares.first().CalibreMetadataPath = typed;
        // Parsed back from JSON, so the expected folder can be compared without the escaping of
        // its backslashes.
        const QJsonObject config = QJsonDocument::fromJson(s.sourceJson(false, false).toUtf8()).object();
        QCOMPARE(config.value("remote_dir").toString(), sent);
        // Shortening happens on the way out; building the description must not change the field
        // the user typed.
        QCOMPARE(s.SmbServers.first().Shares.first().CalibreMetadataPath, typed);
    }

    void renameKoboIp_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("defaultIp");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("after"); // the list, then the default
        QTest::addColumn<QString>("passwords"); // address=password, sorted

        const QStringList ab{"a", "b"};
        // The password moves along with the address: "a" disappears and "c" takes over "pa". The
        // default follows because it was the renamed reader.
        QTest::newRow("renamed with password and default")
            << ab << "a" << "a" << "c" << QStringList{"c", "b", "c"} << "b=pb c=pa";
        QTest::newRow("both trimmed") << ab << "a" << " a " << "\tc " << QStringList{"c", "b", "c"} << "b=pb c=pa";
        QTest::newRow("other reader is default") << ab << "b" << "a" << "c" << QStringList{"c", "b", "b"} << "b=pb c=pa";
        // The entry is replaced in its place and duplicates are not merged, so the list becomes b,
        // b. The moved password replaces the one "b" had.
        QTest::newRow("onto a listed address")
            << ab << "a" << "a" << "b" << QStringList{"b", "b", "b"} << "b=pa";
        QTest::newRow("empty old") << ab << "a" << " " << "c" << QStringList{"a", "b", "a"} << "a=pa b=pb";
        QTest::newRow("empty new") << ab << "a" << "a" << "  " << QStringList{"a", "b", "a"} << "a=pa b=pb";
        QTest::newRow("same after trimming") << ab << "a" << "a" << " a" << QStringList{"a", "b", "a"} << "a=pa b=pb";
        QTest::newRow("not listed") << ab << "a" << "x" << "c" << QStringList{"a", "b", "a"} << "a=pa b=pb";
        // Addresses are compared with regard to case. If the old one is not in the list, nothing
        // changes, not even the password or the default.
        QTest::newRow("listed only when equal exactly")
            << ab << "a" << "A" << "c" << QStringList{"a", "b", "a"} << "a=pa b=pb";
        // The arguments are trimmed but the listed entries are not, so "a" does not find " a ".
        QTest::newRow("untrimmed entry is not found")
            << QStringList{" a ", "b"} << " a " << "a" << "c" << QStringList{" a ", "b", " a "} << "a=pa b=pb";
        // Just the first match is renamed; the second "a" stays in the list while the password has
        // already moved to "c".
        QTest::newRow("first of two equal entries")
            << QStringList{"a", "a"} << "" << "a" << "c" << QStringList{"c", "a", ""} << "b=pb c=pa";
        // "z" has no password, so there is nothing to move, and the one stored for "b" must not be
        // cleared.
        QTest::newRow("without a password the new one keeps its own")
            << QStringList{"z", "b"} << "" << "z" << "b" << QStringList{"b", "b", ""} << "a=pa b=pb";
    }

    void renameKoboIp()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, defaultIp);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, after);
        QFETCH(QString, passwords);
        AppSettings s;
        s.KoboIps = listed;
        s.KoboIp = defaultIp;
        // Both passwords are stored in each row, whether or not the addresses are listed, so a row
        // also shows which ones a rename must leave alone.
        s.setKoboPassword("a", "pa");
        s.setKoboPassword("b", "pb");
        s.renameKoboIp(from, to);
        QCOMPARE(s.KoboIps + QStringList{s.KoboIp}, after);
        QStringList kept;
        // QJsonObject iterates in key order, so the joined text does not depend on the order in
        // which passwords were set or moved.
        for (auto it = s.KoboPasswords.begin(); it != s.KoboPasswords.end(); ++it)
            kept << it.key() + QLatin1Char('=') + it.value().toString();
        QCOMPARE(kept.join(QLatin1Char(' ')), passwords);
    }

    void descriptionAndConfigured_data()
    {
        QTest::addColumn<LibraryCase>("library");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("configured");

        QTest::newRow("local") << LibraryCase{"local", "/books"} << "local dir=/books" << true;
        // A folder of nothing but spaces does not count as configured, though the description
        // prints it as it stands.
        QTest::newRow("local, blank folder") << LibraryCase{"local", "  "} << "local dir=  " << false;
        QTest::newRow("capital Local") << LibraryCase{"Local", "/books"} << "smb (unconfigured)" << false;
        QTest::newRow("smb without server") << LibraryCase{"smb"} << "smb (unconfigured)" << false;
        QTest::newRow("smb, blank host")
            << LibraryCase{"smb", "", true, "  ", true, "secret"} << "smb (unconfigured)" << false;
        // The "%1" in the host must come out literally, which fails if the description is filled
        // by chained arg() calls that substitute into text already inserted.
        QTest::newRow("smb")
            << LibraryCase{"smb", "", true, "n%1s", true, "secret"}
            << "smb host=n%1s share=books path=calibre user=bob" << true;
        // A host alone is enough to count as configured. The user still shows here, although
        // sourceJson() sends it empty when there is no share.
        QTest::newRow("smb without share")
            << LibraryCase{"smb", "", true, "nas", false, "secret"}
            << "smb host=nas share= path= user=bob" << true;
    }

    void descriptionAndConfigured()
    {
        QFETCH(LibraryCase, library);
        QFETCH(QString, description);
        QFETCH(bool, configured);
        const AppSettings s = buildLibrary(library);
        QCOMPARE(s.sourceDescription(), description);
        QCOMPARE(s.isConfigured(), configured);
        // The description must not give away the password, which is "secret" in the SMB rows that
        // have a server.
        QVERIFY(!s.sourceDescription().contains("secret"));
    }

    void passwordKeys()
    {
        AppSettings s;
        // Reader addresses are trimmed both when a password is stored and when it is looked up, so
        // differently padded spellings share one entry.
        s.setKoboPassword(" 10.0.0.5 ", "k");
        QCOMPARE(s.koboPassword("10.0.0.5"), QStringLiteral("k"));
        QCOMPARE(s.koboPassword("\t10.0.0.5"), QStringLiteral("k"));
        // An address that is blank after trimming stores nothing, so the count stays at 1.
        s.setKoboPassword("   ", "ignored");
        QCOMPARE(s.KoboPasswords.size(), 1);
        // Setting a null password removes the entry; the differing padding shows that removal
        // trims as well.
        s.setKoboPassword("10.0.0.5 ", QString());
        QVERIFY(s.koboPassword("10.0.0.5").isNull());

        // SMB hosts are taken exactly, so "nas " and "nas" are different keys. Callers must look
        // up with the text they stored.
        s.setSmbPassword("nas ", "p");
        QVERIFY(s.smbPassword("nas").isNull());
        QCOMPARE(s.smbPassword("nas "), QStringLiteral("p"));
        // An empty password removes the entry just as a null one does, so no blank entry stays
        // behind.
        s.setSmbPassword("nas ", "");
        QVERIFY(s.Passwords.isEmpty());
    }
};

// Sets up a QCoreApplication without a GUI, so the test runs without a display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "app_settings_test.moc"
