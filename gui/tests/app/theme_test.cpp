// applyTheme's palettes and style, and reading the desktop's colour scheme
// from a fake desktop portal on a private session bus.

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "app/theme.h"
#include "settings/app_settings_json.h"

namespace {

// Applies themes to the running QApplication and compares the resulting palette with fixed colours
// or with the style's standard palette. For the desktop's scheme, initTestCase() starts a private
// dbus-daemon, makes it the session bus and registers a FakePortal there over a second connection.
// A test then sets the portal's answer, and the theme code's call travels over the bus to the
// portal's thread and back. The application palette and the portal's answer outlive a single test,
// so tests set the state they start from.
const QList<QPalette::ColorGroup> kGroups{QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// NoRole is skipped because it is a marker that sits among the real roles in the enum, not a
// colour of its own.
QList<QPalette::ColorRole> allRoles()
{
    QList<QPalette::ColorRole> roles;
    for (int r = 0; r < QPalette::NColorRoles; ++r)
        if (r != QPalette::NoRole)
            roles.append(QPalette::ColorRole(r));
    return roles;
}

// Compares colours group by group and stops at the first difference, which it describes in first;
// when the palettes match, first is left untouched.
bool samePalette(const QPalette &a, const QPalette &b, QString *first)
{
    for (QPalette::ColorGroup group : kGroups)
        for (QPalette::ColorRole role : allRoles())
            if (a.color(group, role) != b.color(group, role)) {
                *first = QStringLiteral("group %1 role %2: %3 vs %4")
                             .arg(group).arg(role).arg(a.color(group, role).name(), b.color(group, role).name());
                return false;
            }
    return true;
}

// Recognises the dark theme by its exact window colour, not by lightness, so it has to change
// together with the colour expected in darkThemeSetsEveryGroup().
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window) == QColor(30, 30, 30);
}

// The theme a number in settings.json stands for.
Theme storedTheme(int number)
{
    // Goes through the settings reader rather than a cast, so a number outside the enum gets the
    // same treatment as one in a real settings file.
    AppSettings s;
    readSettingsJson({{QStringLiteral("ThemePreference"), number}}, s);
    return s.ThemePreference;
}

} // namespace

// org.freedesktop.portal.Settings with one Read method whose answer the test
// chooses. Lives on its own thread: the theme code blocks the GUI thread
// while it waits for the answer.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    enum Mode { Answer, Fail, Hang };

    void set(Mode mode, const QVariant &answer = {})
    {
        QMutexLocker lock(&m_lock);
        m_mode = mode;
        m_answer = answer;
    }
    QStringList asked() const
    {
        QMutexLocker lock(&m_lock);
        return m_asked;
    }

public Q_SLOTS:
    // The delayed reply stops QtDBus from sending the return value, so the empty value returned
    // here never reaches the caller. Answer and Fail send their own message; Hang sends none,
    // which leaves the caller to its timeout. The request is recorded before any reply goes out,
    // so a caller that has its answer also finds its entry in asked().
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        QMutexLocker lock(&m_lock);
        m_asked.append(ns + u'/' + key);
        setDelayedReply(true);
        if (m_mode == Fail)
            connection().send(message().createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such key")));
        else if (m_mode == Answer)
            connection().send(message().createReply(m_answer));
        return {};
    }

private:
    // Guards the three fields below, which the test thread sets and reads while Read() runs on the
    // portal's thread; mutable so that the const asked() can lock it.
    mutable QMutex m_lock;
    Mode m_mode = Answer;
    QVariant m_answer;
    QStringList m_asked;
};

class ThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void darkThemeSetsEveryGroup();
    void darkPaletteKeepsUnlistedRoles();
    void lightIsTheStandardPalette_data();
    void lightIsTheStandardPalette();
    void darkThenLightReplacesEveryRole();
    void portalAnswers_data();
    void portalAnswers();
    void portalTimesOutWhenItHangs();
    void noBusMeansUnknown();
    void systemFollowsThePortal_data();
    void systemFollowsThePortal();

private:
    // Wraps a value as the portal's Read does: v(v(u)).
    static QVariant twice(const QVariant &v)
    {
        // Each QDBusVariant is one variant layer on the bus; the outer QVariant only carries the
        // value and adds none.
        return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(v))));
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QThread m_portalThread;
    // Stays null until the private bus is up, which is how the tests and the cleanup tell whether
    // there is a portal. It has no parent, as an object with one cannot move to another thread.
    FakePortal *m_portal = nullptr;
};

void ThemeTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A private bus with no service files: nothing can be started on it.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
               + m_dir.path().toUtf8()
               + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n");
    // Closing flushes the text to disk before the daemon reads it.
    file.close();

    // Without forking, the daemon stays the process that m_daemon can stop later. It picks the
    // socket's name inside m_dir itself, so the address has to be read from its output.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                    QStringLiteral("--config-file=") + config});
    if (!m_daemon.waitForStarted(10000))
        QSKIP("dbus-daemon is not installed");
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
    // The session bus is made on first use; make it this one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the session bus was opened before the test set it");

    m_portal = new FakePortal;
    m_portal->moveToThread(&m_portalThread);
    // Calls to the portal are delivered through this thread's event loop, so it has to run before
    // the first one arrives.
    m_portalThread.start();
    // A connection of its own, apart from the session bus the theme code uses, so calls really
    // cross the bus. Its name is used again in noBusMeansUnknown() and cleanupTestCase().
    QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-portal"));
    QVERIFY(service.isConnected());
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                   QDBusConnection::ExportAllSlots));
    // The name is taken last, so whoever finds the service also finds its object.
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
}

void ThemeTest::cleanupTestCase()
{
    // This also runs when initTestCase() stopped early, hence the checks. The connection goes
    // first so that no further call arrives; the deferred delete is then carried out on the
    // portal's thread, at the latest as it finishes. The wait matters because a QThread must not
    // be destroyed while it runs.
    if (m_portal) {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        m_portal->deleteLater();
        m_portalThread.quit();
        m_portalThread.wait();
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
}

// Runs before each test function and each data row, so a Fail or Hang left by one does not reach
// the next; the default is a light desktop.
void ThemeTest::init()
{
    if (m_portal)
        m_portal->set(FakePortal::Answer, twice(uint(2)));
}

void ThemeTest::darkThemeSetsEveryGroup()
{
    applyTheme(Theme::Dark);
    QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
    const QPalette p = QApplication::palette();
    const QColor white(255, 255, 255);
    const QColor blue(42, 130, 218);
    const QList<QPair<QPalette::ColorRole, QColor>> expected{
        {QPalette::Window, QColor(30, 30, 30)}, {QPalette::WindowText, white},
        {QPalette::Base, QColor(18, 18, 18)},   {QPalette::AlternateBase, QColor(30, 30, 30)},
        {QPalette::Text, white},                {QPalette::Button, QColor(45, 45, 45)},
        {QPalette::ButtonText, white},          {QPalette::BrightText, QColor(255, 0, 0)},
        {QPalette::Link, blue},                 {QPalette::Highlight, blue},
        {QPalette::HighlightedText, white},     {QPalette::PlaceholderText, QColor(150, 150, 150)}};
    for (QPalette::ColorGroup group : kGroups)
        for (const auto &[role, colour] : expected) {
            QCOMPARE(p.color(group, role), colour);
            QCOMPARE(p.color(group, role).alpha(), 255);
        }
    // Widgets made afterwards take it too.
    QWidget widget;
    QCOMPARE(widget.palette().color(QPalette::Window), QColor(30, 30, 30));
}

// Gives three roles that the dark theme does not list recognisable colours, one of them in the
// Disabled group alone, and expects darkPalette() to carry them over from the application's
// palette.
void ThemeTest::darkPaletteKeepsUnlistedRoles()
{
    QPalette start = QApplication::style()->standardPalette();
    start.setColor(QPalette::Mid, QColor(1, 2, 3));
    start.setColor(QPalette::ToolTipBase, QColor(4, 5, 6));
    start.setColor(QPalette::Disabled, QPalette::Shadow, QColor(7, 8, 9));
    QApplication::setPalette(start);
    const QPalette dark = darkPalette();
    QCOMPARE(dark.color(QPalette::Active, QPalette::Mid), QColor(1, 2, 3));
    QCOMPARE(dark.color(QPalette::Inactive, QPalette::ToolTipBase), QColor(4, 5, 6));
    QCOMPARE(dark.color(QPalette::Disabled, QPalette::Shadow), QColor(7, 8, 9));
    QCOMPARE(dark.color(QPalette::Disabled, QPalette::Window), QColor(30, 30, 30));
}

void ThemeTest::lightIsTheStandardPalette_data()
{
    QTest::addColumn<int>("preference");
    QTest::addColumn<uint>("portal"); // what the desktop says meanwhile
    QTest::newRow("light, desktop light") << 1 << 2u;
    QTest::newRow("light, desktop dark") << 1 << 1u;
    // Numbers outside the enum must mean light, not "follow the desktop": the portal says dark
    // here, so following it would show.
    QTest::newRow("out of range, high") << 3 << 1u;
    QTest::newRow("out of range, negative") << -1 << 1u;
}

void ThemeTest::lightIsTheStandardPalette()
{
    QFETCH(int, preference);
    QFETCH(uint, portal);
    if (m_portal)
        m_portal->set(FakePortal::Answer, twice(portal));
    // Starting from dark proves that the second call really puts the light palette back.
    applyTheme(Theme::Dark);
    applyTheme(storedTheme(preference));
    QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
    QString diff;
    QVERIFY2(samePalette(QApplication::palette(), QApplication::style()->standardPalette(), &diff), qPrintable(diff));
    // Equality alone would also hold if the style's standard palette were itself the dark one.
    QVERIFY(!isDark(QApplication::palette()));
}

void ThemeTest::darkThenLightReplacesEveryRole()
{
    // darkPalette() keeps roles it does not list, so an odd colour in Mid, for example, can pass
    // through the dark theme; the light theme must still clear it.
    QPalette odd = QApplication::style()->standardPalette();
    for (QPalette::ColorRole role : allRoles())
        odd.setColor(role, QColor(11, 22, 33));
    QApplication::setPalette(odd);
    applyTheme(Theme::Dark);
    applyTheme(Theme::Light);
    QString diff;
    QVERIFY2(samePalette(QApplication::palette(), QApplication::style()->standardPalette(), &diff), qPrintable(diff));
}

void ThemeTest::portalAnswers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<ColorScheme>("scheme");
    const int answer = FakePortal::Answer;
    QTest::newRow("dark") << answer << twice(uint(1)) << ColorScheme::Dark;
    QTest::newRow("light") << answer << twice(uint(2)) << ColorScheme::Light;
    QTest::newRow("no preference") << answer << twice(uint(0)) << ColorScheme::Unknown;
    QTest::newRow("unknown value") << answer << twice(uint(7)) << ColorScheme::Unknown;
    QTest::newRow("wrapped once") << answer << QVariant::fromValue(QDBusVariant(uint(1))) << ColorScheme::Dark;
    QTest::newRow("signed number") << answer << twice(int(1)) << ColorScheme::Dark;
    // Text "1" and the boolean true would both convert to the number 1, which means dark, so these
    // two rows demand a check of the type before the value.
    QTest::newRow("text") << answer << twice(QStringLiteral("1")) << ColorScheme::Unknown;
    QTest::newRow("boolean") << answer << twice(true) << ColorScheme::Unknown;
    QTest::newRow("error reply") << int(FakePortal::Fail) << QVariant() << ColorScheme::Unknown;
}

void ThemeTest::portalAnswers()
{
    QFETCH(int, mode);
    QFETCH(QVariant, answer);
    QFETCH(ColorScheme, scheme);
    if (!m_portal)
        QSKIP("no private bus");
    m_portal->set(FakePortal::Mode(mode), answer);
    // The portal's list grows over all rows, so the count is taken relative to this point: exactly
    // one Read per call, with no retry after an error.
    const qsizetype before = m_portal->asked().size();
    QCOMPARE(portalColorScheme(QDBusConnection::sessionBus(), 5000), scheme);
    QCOMPARE(m_portal->asked().size(), before + 1);
    QCOMPARE(m_portal->asked().constLast(), QStringLiteral("org.freedesktop.appearance/color-scheme"));
}

void ThemeTest::portalTimesOutWhenItHangs()
{
    if (!m_portal)
        QSKIP("no private bus");
    m_portal->set(FakePortal::Hang);
    QCOMPARE(portalColorScheme(QDBusConnection::sessionBus(), 200), ColorScheme::Unknown);
}

void ThemeTest::noBusMeansUnknown()
{
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/shelvix-theme-test"), QStringLiteral("nowhere"));
    QVERIFY(!nowhere.isConnected());
    QCOMPARE(portalColorScheme(nowhere, 200), ColorScheme::Unknown);
    // A bus without a portal on it.
    if (!m_portal)
        return;
    // This constructor looks up the connection initTestCase() made under that name; it opens no
    // new one.
    QDBusConnection service(QStringLiteral("fake-portal"));
    const QString name = QStringLiteral("org.freedesktop.portal.Desktop");
    QVERIFY(service.unregisterService(name));
    const ColorScheme scheme = portalColorScheme(QDBusConnection::sessionBus(), 5000);
    // The name is taken back before the result is checked, since a failing QCOMPARE would return
    // and leave later tests without a portal.
    QVERIFY(service.registerService(name));
    QCOMPARE(scheme, ColorScheme::Unknown);
}

void ThemeTest::systemFollowsThePortal_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("dark");
    const int answer = FakePortal::Answer;
    QTest::newRow("desktop dark") << answer << twice(uint(1)) << true;
    QTest::newRow("desktop light") << answer << twice(uint(2)) << false;
    // No usable answer: the platform's own palette decides, and here it is light.
    QTest::newRow("no preference") << answer << twice(uint(0)) << false;
    QTest::newRow("portal fails") << int(FakePortal::Fail) << QVariant() << false;
    QTest::newRow("portal hangs") << int(FakePortal::Hang) << QVariant() << false;
}

void ThemeTest::systemFollowsThePortal()
{
    QFETCH(int, mode);
    QFETCH(QVariant, answer);
    QFETCH(bool, dark);
    if (!m_portal)
        QSKIP("no private bus");
    // Start from the other palette, so that a theme that does nothing shows.
    applyTheme(dark ? Theme::Light : Theme::Dark);
    m_portal->set(FakePortal::Mode(mode), answer);
    applyTheme(Theme::System);
    QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
    QCOMPARE(isDark(QApplication::palette()), dark);
    // isDark() looks at one colour only, so a light result is also compared in full, which catches
    // dark colours left in other roles.
    if (!dark) {
        QString diff;
        QVERIFY2(samePalette(QApplication::palette(), QApplication::style()->standardPalette(), &diff),
                 qPrintable(diff));
    }
}

// The full QApplication is needed here for the style, the palette and the widget.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
