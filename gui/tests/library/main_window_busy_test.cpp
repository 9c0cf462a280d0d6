// The main window while a load hangs: what the user picks meanwhile (browse
// mode, sort, a group, back, search, reload) is what shows once the load
// ends, in the rows, the boxes and the saved settings alike, with no more
// than one load after the one that hung; and a load given up after its time
// limit makes way for the view asked for meanwhile, with no error box. The
// window first loads a real database; the reload then reads metadata.db from
// a FUSE mount whose reads hang until the test lets them go.

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "support/combo_items.h"
#include "library/main_window.h"
#include "support/fixture_library.h"
#include "support/hanging_library.h"
#include "support/modal_script.h"
#include "support/store_test_env.h"
#include "support/window_test_support.h"

using Mode = ShelvixStore::Mode;
using Sort = ShelvixStore::Sort;
using Actions = std::function<void(MainWindow &, ModalScript &)>;

Q_DECLARE_METATYPE(Actions)

namespace {

void chooseSort(MainWindow &w, const QString &text)
{
    auto *combo = part<QComboBox>(w, "sortCombo");
    combo->setCurrentIndex(combo->findText(text));
}

const QString kAZ = QStringLiteral("A–Z"), kZA = QStringLiteral("Z–A");

} // namespace

class MainWindowBusyTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;

    QString fixtureDb() const { return m_library->dir() + QLatin1String("/metadata.db"); }

    // A window on `library` in `mode`, loaded from a real database, then
    // reloading (↻) from the mount: that load hangs. Null when any step failed.
    std::unique_ptr<MainWindow> windowReloadingIntoAHang(HangingLibrary &library, Mode mode,
                                                        int loadTimeoutMs = 45000)
    {
        if (!library.replaceWith(fixtureDb()))
            return nullptr;
        AppSettings s = windowTestSettings(library.dir());
        s.BrowseMode = mode;
        s.SortOrder = Sort::Author;
        s.DiagLogging = true;
        if (!s.save())
            return nullptr;
        auto w = std::make_unique<MainWindow>();
        if (!waitIdle(*w) || w->storeForTest().model()->rowCount() == 0)
            return nullptr;

        // The reload bypasses the core's copy of the bytes, so it reads the mount.
        if (!library.hangAgain())
            return nullptr;
        StoreTimings timings;
        timings.loadTimeoutMs = loadTimeoutMs;
        w->storeForTest().setTimingsForTest(timings);
        QFile::remove(traceFilePath());
        QFile::remove(dataDirPath() + QLatin1String("/errors.log"));
        part<QAction>(*w, "reloadAction")->trigger();
        if (!QTest::qWaitFor([&] { return library.heldOpen(); }, 10000))
            return nullptr;
        return w;
    }

    // Ends the hang: the next load reads a real database again, the held
    // read fails at once.
    bool endTheHang(HangingLibrary &library)
    {
        if (!library.replaceWith(fixtureDb()))
            return false;
        library.release();
        return true;
    }

    // The rows an idle store on the fixture library shows once the load that
    // `request` starts has ended.
    QStringList rowsOf(const std::function<void(ShelvixStore &)> &request)
    {
        auto store = storeOn(m_library->dir());
        return loadAndWait(*store, [&] { request(*store); }) ? modelTitles(*store) : QStringList();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        m_library = std::make_unique<FixtureLibrary>();
        QVERIFY(m_library->isValid());
    }

    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }

    void init() { QFile::remove(AppSettings::settingsPath()); }

    void modeSortAndGroupDuringOneLoad()
    {
        HangingLibrary library;
        QVERIFY(library.isValid());
        auto w = windowReloadingIntoAHang(library, Mode::Author);
        QVERIFY(w);
        ShelvixStore &store = w->storeForTest();
        ModalScript boxes;
        auto *browse = part<QComboBox>(*w, "browseCombo");
        auto *sort = part<QComboBox>(*w, "sortCombo");
        auto *stack = part<QStackedWidget>(*w, "stack");
        const QString author = store.model()->index(0).data(BookModel::TitleRole).toString();
        const qlonglong authorId = store.model()->idAt(0);

        browse->setCurrentIndex(int(Mode::Series));
        QCOMPARE(comboItems(sort), (QStringList{QStringLiteral("Author"), kAZ, kZA}));
        chooseSort(*w, kZA);
        // A click on the authors still listed drills into that author.
        clickRow(*w, 0);
        QCOMPARE(store.drillKind(), QStringLiteral("author"));
        QCOMPARE(sort->currentText(), kZA);
        QCOMPARE(stack->currentWidget(), part<QWidget>(*w, "loadingPage"));

        QVERIFY(endTheHang(library));
        QVERIFY(waitIdle(*w));
        QCOMPARE(stack->currentWidget(), part<QWidget>(*w, "tileView"));
        // The reload that hung and the drill-down; its failure is not shown.
        QCOMPARE(loadStarts(), 2);
        QCOMPARE(diagFields(3, 4), QStringList{QStringLiteral("kind=drill fresh=0")});
        const QStringList expected = rowsOf([&](ShelvixStore &s) {
            s.setInitialView(Mode::Series, Sort::ZToA);
            s.drillAuthor(authorId, author);
        });
        QVERIFY(!expected.isEmpty());
        QCOMPARE(modelTitles(store), expected);
        QCOMPARE(part<QLabel>(*w, "statusLabel")->text(), QStringLiteral("%1 books").arg(expected.size()));
        QCOMPARE(browse->currentText(), QStringLiteral("Series"));
        QCOMPARE(comboItems(sort), (QStringList{QStringLiteral("Author"), kAZ, kZA}));
        QCOMPARE(sort->currentText(), kZA);
        const AppSettings saved = AppSettings::load();
        QCOMPARE(saved.BrowseMode, Mode::Series);
        QCOMPARE(saved.SortOrder, Sort::ZToA);
        QTest::qWait(50);
        QVERIFY(boxes.shown.isEmpty());
    }

    void backSearchAndReloadDuringALoad_data()
    {
        QTest::addColumn<Actions>("actions");
        QTest::addColumn<int>("dialogs"); // modal windows the actions open
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("loaded"); // the diagnostics of the load that shows

        // Each first sorts Z–A, which the reload that hangs does not answer.
        QTest::newRow("back") << Actions([](MainWindow &w, ModalScript &) {
            chooseSort(w, kZA);
            clickRow(w, 0);
            part<QAction>(w, "backAction")->trigger();
        }) << 0 << "9 authors" << QStringLiteral("村上春樹") << "kind=root fresh=0";
        QTest::newRow("search") << Actions([](MainWindow &w, ModalScript &script) {
            chooseSort(w, kZA);
            script.steps << [](QWidget *dialog) {
                dialog->findChild<QLineEdit *>(QStringLiteral("generalEdit"))->setText(QStringLiteral("Dune"));
                clickButton(QStringLiteral("Search"))(dialog);
            };
            part<QAction>(w, "searchAction")->trigger();
        }) << 1 << "3 results" << "Dune: Interlude" << "kind=search fresh=0";
        // The drill-down waits, then the reload takes its place, bypassing
        // the caches as a reload does.
        QTest::newRow("reload") << Actions([](MainWindow &w, ModalScript &) {
            chooseSort(w, kZA);
            clickRow(w, 0);
            part<QAction>(w, "reloadAction")->trigger();
        }) << 0 << "9 authors" << QStringLiteral("村上春樹") << "kind=root fresh=1";
    }

    void backSearchAndReloadDuringALoad()
    {
        QFETCH(Actions, actions);
        QFETCH(int, dialogs);
        QFETCH(QString, counts);
        QFETCH(QString, first);
        QFETCH(QString, loaded);

        HangingLibrary library;
        QVERIFY(library.isValid());
        auto w = windowReloadingIntoAHang(library, Mode::Author);
        QVERIFY(w);
        ShelvixStore &store = w->storeForTest();
        ModalScript script;
        actions(*w, script);
        QCOMPARE(script.shown.size(), dialogs);

        QVERIFY(endTheHang(library));
        QVERIFY(waitIdle(*w));
        QCOMPARE(part<QLabel>(*w, "statusLabel")->text(), counts);
        QCOMPARE(store.model()->index(0).data(BookModel::TitleRole).toString(), first);
        QVERIFY(store.drillKind().isEmpty());
        QCOMPARE(part<QComboBox>(*w, "browseCombo")->currentText(), QStringLiteral("Author"));
        QCOMPARE(comboItems(part<QComboBox>(*w, "sortCombo")), (QStringList{kAZ, kZA}));
        QCOMPARE(part<QComboBox>(*w, "sortCombo")->currentText(), kZA);
        QCOMPARE(AppSettings::load().SortOrder, Sort::ZToA);
        QCOMPARE(loadStarts(), 2);
        QCOMPARE(diagFields(3, 4), QStringList{loaded});
        QTest::qWait(50);
        QCOMPARE(script.shown.size(), dialogs); // no error box
    }

    void aLoadGivenUpMakesWayForTheViewAskedFor()
    {
        HangingLibrary library;
        QVERIFY(library.isValid());
        auto w = windowReloadingIntoAHang(library, Mode::Author, 3000);
        QVERIFY(w);
        ModalScript boxes;
        part<QComboBox>(*w, "browseCombo")->setCurrentIndex(int(Mode::Series));
        QVERIFY(library.replaceWith(fixtureDb())); // the held read stays held

        QVERIFY(waitIdle(*w));
        QVERIFY(traceText().contains(QStringLiteral("load TIMEOUT gen=2 kind=root")));
        QCOMPARE(part<QLabel>(*w, "statusLabel")->text(), QStringLiteral("2 series"));
        QCOMPARE(part<QComboBox>(*w, "sortCombo")->currentText(), QStringLiteral("Author"));
        QCOMPARE(AppSettings::load().BrowseMode, Mode::Series);
        QCOMPARE(loadStarts(), 2);

        // The late end of the load given up changes nothing either.
        QVERIFY(library.releaseUntilIdle());
        QTest::qWait(100);
        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(w->storeForTest().model()->rowCount(), 2);
        QVERIFY(!w->storeForTest().isLoading());
    }
};

QTEST_MAIN(MainWindowBusyTest)
#include "main_window_busy_test.moc"
