// The main window's dialogs with the real store and core on the fixture
// library: a click or the context menu opens a book's details (also when a
// browse mode is chosen while they load), the search and settings dialogs
// reach the store, and the questions and failure boxes that answer the
// store's e-reader reports.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "library/book_info_dialog.h"
#include "support/fixture_library.h"
#include "support/modal_script.h"
#include "library/main_window.h"
#include "library/search_dialog.h"
#include "settings/settings_dialog.h"
#include "support/store_test_env.h"
#include "support/window_test_support.h"

namespace {

// findChildren searches the whole tree below the widget, so labels inside nested layouts and group
// boxes count too. The tests join the texts with "|" and look for a title in the result, which
// keeps them independent of which label shows it.
QStringList labelTexts(QWidget *w)
{
    QStringList texts;
    for (auto *label : w->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// The platform's text of the standard Cancel button.
QString cancelText()
{
    // The box is never shown; it exists to make the style and translation produce the button's
    // text. The button belongs to the box, so its text is returned by value before both go away.
    QMessageBox box;
    return box.addButton(QMessageBox::Cancel)->text();
}

// One entry of a reply's candidate list. The author key is left out when the author is empty, so
// that a test can send a file whose author is unknown: its button then reads “Dune” instead of
// “Dune — Frank Herbert”.
QJsonObject candidate(const QString &path, const QString &title, const QString &author = QString())
{
    QJsonObject c{{QStringLiteral("path"), path}, {QStringLiteral("title"), title}};
    if (!author.isEmpty())
        c.insert(QStringLiteral("author"), author);
    return c;
}

// Numbers run from 1, and one arg() call fills both places in the path: the second entry is "Copy
// 2" at /mnt/onboard/Books/Dir2/Copy2.epub. The expected texts further down show such a path
// without /mnt/onboard/, as Books/Dir2/.
QJsonArray candidates(int n)
{
    QJsonArray list;
    for (int i = 1; i <= n; ++i)
        list.append(candidate(QStringLiteral("/mnt/onboard/Books/Dir%1/Copy%1.epub").arg(i),
                              QStringLiteral("Copy %1").arg(i)));
    return list;
}

} // namespace

// The environment and fixture library are shared by all tests, while each test builds its own
// window. E-reader replies are not waited for: a test emits the store's signal itself, and the
// window's modal box opens and closes inside that emit. ModalScript takes one queued step per
// modal window, in order, and records it in `shown`; a window that finds no step left is
// dismissed. Steps therefore have to be queued before the action that opens their window.
class MainWindowDialogsTest : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the library goes before the environment it was
    // created after.
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;

    // Returns a fresh value on each call, so a test can alter its copy, as
    // errorBoxYesOpensSettings does, without touching the next test's settings.
    AppSettings configured() const { return windowTestSettings(m_library->dir()); }

    // Emits the view's signal directly instead of sending a mouse event. The position is in
    // viewport coordinates: the centre of the row's tile, or for a negative row a point outside
    // the viewport, where no tile can be. A failed title look-up that yields a negative row would
    // thus act as a click on empty space.
    static void rightClick(MainWindow &w, int row)
    {
        auto *view = part<QListView>(w, "tileView");
        const QPoint pos = row < 0 ? QPoint(-10, -10) : view->visualRect(view->model()->index(row, 0)).center();
        Q_EMIT view->customContextMenuRequested(pos);
    }

    // A window on the fixture library in Books mode, loaded.
    std::unique_ptr<MainWindow> booksWindow() { return loadedWindow(configured()); }

    // Makes `title` the book the e-reader questions are about, through the
    // context menu's "Open on Kobo".
    static void selectForKobo(MainWindow &w, ModalScript &script, const QString &title)
    {
        // The step comes first because the menu runs modally inside rightClick. Afterwards the
        // menu's own entry is cleared from `shown`, so the caller counts its windows from zero.
        script.steps << chooseMenuEntry(QStringLiteral("Open on Kobo"));
        rightClick(w, rowOf(w, title));
        script.shown.clear();
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the whole class, so the tests can use both members
    // without testing them for null.
    void initTestCase()
    {
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        m_library = std::make_unique<FixtureLibrary>();
        QVERIFY(m_library->isValid());
    }

    // Qt Test calls this before every test function and before every data row, so settings saved
    // by one run do not decide how the next window starts.
    void init() { QFile::remove(AppSettings::settingsPath()); }

    // Checks the details dialog with a cover, then clicks a second book to show that the first
    // request was finished and does not swallow later ones.
    void bookClickOpensDetailsWithCover()
    {
        auto w = booksWindow();
        QVERIFY(w);
        const int row = rowOf(*w, QStringLiteral("The Two Towers"));
        QVERIFY(row >= 0);
        // The tile's cover, as the view would have it.
        w->storeForTest().model()->index(row, 0).data(BookModel::TilePixmapRole);
        // Asking for the pixmap is what starts its load, and the result arrives through the event
        // loop. The step below looks at the dialog's labels just once, so the cover has to be
        // there before the click.
        QTRY_VERIFY_WITH_TIMEOUT(
            !w->storeForTest().model()->index(row, 0).data(BookModel::TilePixmapRole).value<QPixmap>().isNull(),
            30000);

        ModalScript script;
        QStringList labels;
        bool coverShown = false;
        // The step only collects what it sees, and the checks follow outside: a failing QVERIFY
        // inside a lambda would return from the lambda alone and let the test run on. The locals
        // captured by reference stay alive because the test waits for the dialog before it
        // returns.
        script.steps << [&](QWidget *dialog) {
            labels = labelTexts(dialog);
            for (auto *label : dialog->findChildren<QLabel *>())
                coverShown = coverShown || !label->pixmap().isNull();
            // Ends the dialog's modal loop; left open, it would keep the click's request from
            // finishing.
            static_cast<QDialog *>(dialog)->reject();
        };
        clickRow(*w, row);
        // Details are loaded asynchronously, so the dialog appears some time after clickRow has
        // returned and has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 1, 30000);
        QCOMPARE(script.shown.first().className, QStringLiteral("BookInfoDialog"));
        QCOMPARE(script.shown.first().title, QStringLiteral("Book Details"));
        QCOMPARE(script.shown.first().parent.data(), w.get());
        QVERIFY2(labels.join(QLatin1Char('|')).contains(QStringLiteral("The Two Towers")), qPrintable(labels.join('|')));
        QVERIFY(coverShown);

        // The request has ended: the next click opens the next book.
        script.steps << [&](QWidget *dialog) {
            labels = labelTexts(dialog);
            static_cast<QDialog *>(dialog)->reject();
        };
        clickRow(*w, rowOf(*w, QStringLiteral("Dune")));
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 2, 30000);
        QVERIFY(labels.join(QLatin1Char('|')).contains(QStringLiteral("Dune")));
    }

    // A browse mode chosen while a book's details load: the details still
    // open, and the mode's list loads while their dialog is up.
    void detailsOpenWhileTheViewAskedForLoads()
    {
        auto w = booksWindow();
        QVERIFY(w);
        ShelvixStore &store = w->storeForTest();
        ModalScript script;
        QStringList labels;
        bool listedUnderTheDialog = false;
        // Waits inside the step, with the dialog still open. qWaitFor keeps events running, so the
        // author list can arrive meanwhile; if the dialog held the load back, the flag would stay
        // false after 20 seconds.
        script.steps << [&](QWidget *dialog) {
            labels = labelTexts(dialog);
            listedUnderTheDialog = QTest::qWaitFor(
                [&] { return !store.isLoading() && store.model()->rowCount() == 9; }, 20000);
            static_cast<QDialog *>(dialog)->reject();
        };
        // The mode changes right after the click, with no wait between, so that the details are
        // still on their way when the list load is asked for.
        clickRow(*w, rowOf(*w, QStringLiteral("Dune")));
        part<QComboBox>(*w, "browseCombo")->setCurrentIndex(int(ShelvixStore::Mode::Author));
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 1, 30000);
        QCOMPARE(script.shown.first().className, QStringLiteral("BookInfoDialog"));
        QVERIFY(labels.join(QLatin1Char('|')).contains(QStringLiteral("Dune")));
        QVERIFY(listedUnderTheDialog);
        QCOMPARE(part<QLabel>(*w, "statusLabel")->text(), QStringLiteral("9 authors"));
        QCOMPARE(part<QStackedWidget>(*w, "stack")->currentWidget(), part<QWidget>(*w, "tileView"));
    }

    // A failed details request must be cleared like a successful one. If it stayed pending, the
    // second click on the same row would open nothing and the second wait would time out.
    void failedDetailDoesNotBlockLaterRequests()
    {
        auto w = booksWindow();
        QVERIFY(w);
        ShelvixStore &store = w->storeForTest();
        const AppSettings good = store.settings();
        AppSettings gone = good;
        gone.LocalLibraryDir = m_env->root() + QLatin1String("/no-such-library");
        store.setSettings(gone); // the rows stay; their library is gone

        ModalScript script;
        // No step is queued, so the error box is dismissed and not answered with Yes. Yes would
        // open the settings, as errorBoxYesOpensSettings shows, and that dialog would then be the
        // second window counted.
        clickRow(*w, 0);
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 1, 30000);
        QCOMPARE(script.shown.first().title, QStringLiteral("Calibre Database"));

        store.setSettings(good);
        clickRow(*w, 0);
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 2, 30000);
        QCOMPARE(script.shown.last().className, QStringLiteral("BookInfoDialog"));
    }

    // The window opens details only in answer to its own request. Here the store reports a book
    // that no click asked for.
    void unaskedDetailsAreIgnored()
    {
        auto w = booksWindow();
        QVERIFY(w);
        ModalScript script;
        DetailItem detail;
        detail.id = 1;
        detail.title = QStringLiteral("Nobody asked");
        Q_EMIT w->storeForTest().detailReady(detail);
        // Gives a dialog opened through the event loop time to appear; without the wait the check
        // could pass too early.
        QTest::qWait(50);
        QVERIFY(script.shown.isEmpty());
    }

    // Runs through the menu in four situations with one window: empty space, both entries on a
    // book, and a list of groups. The script carries over from one to the next, so the order of
    // the parts matters.
    void contextMenu()
    {
        auto w = booksWindow();
        QVERIFY(w);
        ModalScript script;

        // Empty space: no menu.
        rightClick(*w, -1);
        QTest::qWait(20);
        QVERIFY(script.shown.isEmpty());

        // "Show Details" asks for the details of the row under the mouse.
        QStringList labels;
        // Two steps for two windows: the first picks the entry in the menu, the second reads the
        // details dialog that the entry leads to.
        script.steps << chooseMenuEntry(QStringLiteral("Show Details")) << [&](QWidget *dialog) {
            labels = labelTexts(dialog);
            static_cast<QDialog *>(dialog)->reject();
        };
        rightClick(*w, rowOf(*w, QStringLiteral("Good Omens")));
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 2, 30000);
        QCOMPARE(script.shown.first().className, QStringLiteral("QMenu"));
        // Menu entries are recorded in menu order, unlike the buttons of a message box, which are
        // compared sorted.
        QCOMPARE(script.shown.first().buttons, (QStringList{QStringLiteral("Show Details"), QStringLiteral("Open on Kobo")}));
        QCOMPARE(script.shown.last().className, QStringLiteral("BookInfoDialog"));
        QVERIFY(labels.join(QLatin1Char('|')).contains(QStringLiteral("Good Omens")));

        // "Open on Kobo" starts the store's e-reader flow for that row.
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);
        script.steps << chooseMenuEntry(QStringLiteral("Open on Kobo"));
        rightClick(*w, rowOf(*w, QStringLiteral("Dune")));
        QTRY_COMPARE(statuses.size(), 1);
        QVERIFY(statuses.first().at(1).toBool()); // an e-reader status

        // Groups have no context menu.
        script.shown.clear();
        part<QComboBox>(*w, "browseCombo")->setCurrentIndex(1);
        QVERIFY(waitIdle(*w));
        rightClick(*w, 0);
        QTest::qWait(20);
        QVERIFY(script.shown.isEmpty());
    }

    // Covers the edges of the size text. Sizes up to and including 1 MiB are given in KB and never
    // below 1 KB, so 0 bytes reads "1 KB" and 1048576 reads "1024 KB". One byte more switches to
    // MB with one decimal, "1.0 MB". A negative or absent size gives the question for an unknown
    // size.
    void missingBookQuestion_data()
    {
        QTest::addColumn<QJsonValue>("size");
        QTest::addColumn<QString>("question");
        const QString known = QStringLiteral("Sync this %1 book to Kobo via WiFi?");
        const QString unknown = QStringLiteral("Sync this book to Kobo via WiFi? (size unknown)");
        QTest::newRow("0") << QJsonValue(0) << known.arg(QStringLiteral("1 KB"));
        QTest::newRow("1 MiB") << QJsonValue(1048576) << known.arg(QStringLiteral("1024 KB"));
        QTest::newRow("1 MiB + 1") << QJsonValue(1048577) << known.arg(QStringLiteral("1.0 MB"));
        QTest::newRow("5 MiB") << QJsonValue(5242880) << known.arg(QStringLiteral("5.0 MB"));
        QTest::newRow("negative") << QJsonValue(-1) << unknown;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << unknown;
    }

    void missingBookQuestion()
    {
        QFETCH(QJsonValue, size);
        QFETCH(QString, question);
        auto w = booksWindow();
        QVERIFY(w);
        ModalScript script;
        selectForKobo(*w, script, QStringLiteral("Dune"));

        QJsonObject resolution{{QStringLiteral("status"), QStringLiteral("missing")},
                               {QStringLiteral("message"), QStringLiteral("Dune is not on the Kobo.")}};
        // The undefined value stands for a reply without the size_bytes key, which has to be told
        // apart from a size of 0.
        if (!size.isUndefined())
            resolution.insert(QStringLiteral("size_bytes"), size);
        // The spy starts after selectForKobo because "Open on Kobo" reports a status of its own.
        // The single status counted at the end then comes from the OK button.
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);
        script.steps << clickStandard(QMessageBox::Ok);
        Q_EMIT w->storeForTest().koboResolved(KoboResolution::fromReply(resolution));
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(script.shown.first().title, QStringLiteral("Not on Kobo"));
        QCOMPARE(script.shown.first().text, QStringLiteral("Dune is not on the Kobo.\n\n") + question);
        // With no details dialog open the question belongs to the main window;
        // questionsOpenOverTheDetailsDialog covers the other case.
        QCOMPARE(script.shown.first().parent.data(), w.get());
        // OK starts the copy of the selected book.
        QCOMPARE(statuses.size(), 1);
    }

    // The rows follow the choices made for a "found" reply. A path in "auto" or an empty list asks
    // nothing. Files by the right author get one button each. Files by another author put "Sync
    // this book" first, since the wanted book is still missing, followed by the files found.
    void foundResolutions_data()
    {
        QTest::addColumn<QJsonObject>("resolution");
        // Holds a book title, "Dune" in every row. That book is selected in the window, and the
        // question quotes its library author in sort form, "Herbert, Frank".
        QTest::addColumn<QString>("libraryAuthorBook");
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");

        const QString found = QStringLiteral("found");
        // Without a third argument "auto" is sent as an empty string, which has to count as no
        // automatic choice.
        auto res = [&](bool authorMatched, const QJsonArray &list, const QString &autoPath = QString()) {
            return QJsonObject{{QStringLiteral("status"), found},
                               {QStringLiteral("auto"), autoPath},
                               {QStringLiteral("author_matched"), authorMatched},
                               {QStringLiteral("candidates"), list}};
        };
        const QString box = QStringLiteral("QMessageBox");
        QTest::newRow("auto opens without a question")
            << res(true, candidates(2), QStringLiteral("/mnt/onboard/a.epub")) << "Dune" << QStringList{} << "" << QStringList{};
        QTest::newRow("no candidates") << res(true, {}) << "Dune" << QStringList{} << "" << QStringList{};
        // Both files share a title, so the folder on the button's second line tells them apart.
        // The second has no author, and its button shows the title alone.
        QTest::newRow("two by the author")
            << res(true, QJsonArray{candidate(QStringLiteral("/a/x.epub"), QStringLiteral("Dune"), QStringLiteral("Frank Herbert")),
                                    candidate(QStringLiteral("/b/y.epub"), QStringLiteral("Dune"))})
            << "Dune" << QStringList{box}
            << "More than one file on the Kobo matches this book. Open which one?"
            << QStringList{QStringLiteral("Open “Dune — Frank Herbert”\nin /a/"), QStringLiteral("Open “Dune”\nin /b/"),
                           cancelText()};
        QTest::newRow("other author, one")
            << res(false, QJsonArray{candidate(QStringLiteral("/a/x.epub"), QStringLiteral("Dune"), QStringLiteral("Someone Else"))})
            << "Dune" << QStringList{box}
            << "“Dune” isn't on the Kobo under this author. Library author: Herbert, Frank.\n\n"
               "The Kobo has a different book with that title: Dune — Someone Else."
            << QStringList{QStringLiteral("Sync this book"), QStringLiteral("Open “Dune — Someone Else”\nin /a/"), cancelText()};
        // Five files are too many for buttons: the first three get one, and "Choose…" leads to the
        // full list. The text also stops naming a single book, as it does when only one file was
        // found.
        QTest::newRow("other author, five")
            << res(false, candidates(5)) << "Dune" << QStringList{box}
            << "“Dune” isn't on the Kobo under this author. Library author: Herbert, Frank.\n\n"
               "Different books on the Kobo share that title."
            << QStringList{QStringLiteral("Sync this book"), QStringLiteral("Open “Copy 1”\nin Books/Dir1/"),
                           QStringLiteral("Open “Copy 2”\nin Books/Dir2/"), QStringLiteral("Open “Copy 3”\nin Books/Dir3/"),
                           QStringLiteral("Choose…"), cancelText()};
    }

    void foundResolutions()
    {
        QFETCH(QJsonObject, resolution);
        QFETCH(QString, libraryAuthorBook);
        QFETCH(QStringList, classes);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);
        auto w = booksWindow();
        QVERIFY(w);
        ModalScript script;
        selectForKobo(*w, script, libraryAuthorBook);
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);

        Q_EMIT w->storeForTest().koboResolved(KoboResolution::fromReply(resolution));
        QStringList seenClasses;
        for (const Shown &s : script.shown)
            seenClasses << s.className;
        QCOMPARE(seenClasses, classes);
        // Rows that expect no window. The "auto" row also carries two candidates, yet the path
        // wins and yields one status; the row with no candidates yields none. The return is needed
        // because `shown` is empty and first() must not be called on it.
        if (classes.isEmpty()) {
            // "auto" goes straight to the store; nothing else does anything.
            QCOMPARE(statuses.size(), resolution.value(QStringLiteral("auto")).toString().isEmpty() ? 0 : 1);
            return;
        }
        QCOMPARE(script.shown.first().text, text);
        // The recorded buttons of a message box are sorted, because their order on screen depends
        // on the platform. Sorting the expected list too compares which buttons exist, not where
        // they stand.
        buttons.sort();
        QCOMPARE(script.shown.first().buttons, buttons);
        QCOMPARE(statuses.size(), 0); // cancelled
    }

    // Long lists go to an input dialog. By the right author, two files still got buttons in
    // foundResolutions, while four go straight to the list; by another author the list comes after
    // the "Choose…" button.
    void manyCopiesAreChosenFromAList()
    {
        auto w = booksWindow();
        QVERIFY(w);
        ModalScript script;
        selectForKobo(*w, script, QStringLiteral("Dune"));
        QSignalSpy statuses(&w->storeForTest(), &ShelvixStore::statusChanged);

        // Four by the author: the list at once.
        QJsonObject resolution{{QStringLiteral("status"), QStringLiteral("found")},
                               {QStringLiteral("author_matched"), true},
                               {QStringLiteral("candidates"), candidates(4)}};
        // The text must equal a list item exactly: the title, a dot with two spaces on either
        // side, then the path without /mnt/onboard/.
        script.steps << acceptInput(QStringLiteral("Copy 3  ·  Books/Dir3/Copy3.epub"));
        Q_EMIT w->storeForTest().koboResolved(KoboResolution::fromReply(resolution));
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(script.shown.first().className, QStringLiteral("QInputDialog"));
        QCOMPARE(script.shown.first().title, QStringLiteral("Several copies on Kobo"));
        QCOMPARE(script.shown.first().text, QStringLiteral("Open which one?"));
        QCOMPARE(script.shown.first().items.size(), 4);
        QCOMPARE(script.shown.first().items.first(), QStringLiteral("Copy 1  ·  Books/Dir1/Copy1.epub"));
        QCOMPARE(statuses.size(), 1); // the chosen file is opened

        // Five by another author: "Choose…" leads to the list of all five.
        script.shown.clear();
        // insert replaces the value already stored under the key, so the same reply now describes
        // five files by a different author.
        resolution.insert(QStringLiteral("author_matched"), false);
        resolution.insert(QStringLiteral("candidates"), candidates(5));
        // One step for two windows: the list that follows "Choose…" finds none and is dismissed
        // after its items are recorded.
        script.steps << clickButton(QStringLiteral("Choose…"));
        Q_EMIT w->storeForTest().koboResolved(KoboResolution::fromReply(resolution));
        QCOMPARE(script.shown.size(), 2);
        QCOMPARE(script.shown.last().className, QStringLiteral("QInputDialog"));
        QCOMPARE(script.shown.last().items.size(), 5);
    }

    // Three reports are sent and two boxes expected: the "opened" outcome between the failures
    // must stay silent. Each failure box shows the reply's message unchanged and has a single
    // button.
    void failuresAndStackingOffer()
    {
        auto w = booksWindow();
        QVERIFY(w);
        ModalScript script;

        Q_EMIT w->storeForTest().koboResolved(KoboResolution::fromReply(
            {{QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("message"), QStringLiteral("no route to host")}}));
        Q_EMIT w->storeForTest().koboOutcome(KoboOutcome::fromReply({{QStringLiteral("status"), QStringLiteral("opened")}}));
        Q_EMIT w->storeForTest().koboOutcome(KoboOutcome::fromReply(
            {{QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("message"), QStringLiteral("copy broke off")}}));
        QCOMPARE(script.shown.size(), 2);
        for (const Shown &s : script.shown) {
            QCOMPARE(s.title, QStringLiteral("Kobo"));
            QCOMPARE(s.buttons.size(), 1);
        }
        QCOMPARE(script.shown.at(0).text, QStringLiteral("no route to host"));
        QCOMPARE(script.shown.at(1).text, QStringLiteral("copy broke off"));

        script.shown.clear();
        // The signal carries the reader's address, which the offer must not show to the user; the
        // text is checked for that below.
        Q_EMIT w->storeForTest().handoffOffer(QStringLiteral("192.0.2.7"));
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(script.shown.first().title, QStringLiteral("KOReader stacking fix"));
        QVERIFY(script.shown.first().text.startsWith(QStringLiteral("KOReader can pile up reader instances")));
        QVERIFY(!script.shown.first().text.contains(QStringLiteral("192.0.2.7")));
        QCOMPARE(script.shown.first().buttons, (QStringList{QStringLiteral("Install"), QStringLiteral("Not Now")}));
        QCOMPARE(script.shown.first().parent.data(), w.get());
    }

    void questionsOpenOverTheDetailsDialog()
    {
        auto w = booksWindow();
        QVERIFY(w);
        ModalScript script;
        bool failureOverDetails = false;
        bool offerOverWindow = false;
        // Runs while the details are open and raises two more windows on top. Each emit returns
        // once its box is closed, so `shown` holds details, failure and offer in that order. The
        // failure belongs to the details dialog, the offer to the main window even now.
        script.steps << [&](QWidget *dialog) {
            Q_EMIT w->storeForTest().koboResolved(KoboResolution::fromReply(
                {{QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("message"), QStringLiteral("x")}}));
            Q_EMIT w->storeForTest().handoffOffer(QStringLiteral("192.0.2.7"));
            // The parents are compared here because the details dialog still exists. The size
            // check comes first so that at(1) and at(2) stay in range.
            failureOverDetails = script.shown.size() == 3 && script.shown.at(1).parent == dialog;
            offerOverWindow = script.shown.size() == 3 && script.shown.at(2).parent == w.get();
            static_cast<QDialog *>(dialog)->reject();
        };
        clickRow(*w, rowOf(*w, QStringLiteral("Dune")));
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 3, 30000);
        QCOMPARE(script.shown.at(0).className, QStringLiteral("BookInfoDialog"));
        QCOMPARE(script.shown.at(1).title, QStringLiteral("Kobo"));
        QVERIFY(failureOverDetails);
        QCOMPARE(script.shown.at(2).title, QStringLiteral("KOReader stacking fix"));
        QVERIFY(offerOverWindow);
    }

    // Searches twice from the same window: first dismissed, to show that neither the search state
    // nor the rows change, then with a query.
    void searchReachesTheStore()
    {
        auto w = booksWindow();
        QVERIFY(w);
        BookModel *model = w->storeForTest().model();
        const int all = model->rowCount();
        ModalScript script;

        // Cancel changes nothing.
        part<QAction>(*w, "searchAction")->trigger();
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(script.shown.first().className, QStringLiteral("SearchDialog"));
        QCOMPARE(script.shown.first().parent.data(), w.get());
        QVERIFY(!w->storeForTest().searchActive());
        QCOMPARE(model->rowCount(), all);

        script.steps << [](QWidget *dialog) {
            // The dialog has several line edits, and the general one is recognised by the start of
            // its placeholder text.
            for (auto *edit : dialog->findChildren<QLineEdit *>()) {
                if (edit->placeholderText().startsWith(QStringLiteral("Search all fields"))) {
                    edit->setText(QStringLiteral("author:tolkien"));
                }
            }
            // clickButton returns a step, which is called here at once on the same dialog after
            // the field is filled.
            clickButton(QStringLiteral("Search"))(dialog);
        };
        part<QAction>(*w, "searchAction")->trigger();
        QVERIFY(waitIdle(*w));
        // Both conditions have to hold together: an active search whose load is still running
        // would leave the row count below open.
        QTRY_VERIFY_WITH_TIMEOUT(w->storeForTest().searchActive() && !w->storeForTest().isLoading(), 30000);
        QCOMPARE(model->rowCount(), 4);
    }

    void settingsFromTheEmptyPage()
    {
        // Not configured: the empty page's button opens the settings; Save
        // stores them, hands them to the store and loads the library.
        AppSettings unconfigured;
        unconfigured.CheckForUpdates = false;
        // Saved before the window is built, because the window takes its settings from the saved
        // ones at construction.
        QVERIFY(unconfigured.save());
        MainWindow w;
        w.show();
        QVERIFY(waitIdle(w));
        QCOMPARE(part<QStackedWidget>(w, "stack")->currentWidget(), part<QWidget>(w, "emptyPage"));

        ModalScript script;
        const QString dir = m_library->dir();
        // The folder is captured by value. The step fills the dialog through visible texts: the
        // "Local" button selects the source, the placeholder finds the folder field, and accept()
        // stands for Save.
        script.steps << [dir](QWidget *dialog) {
            for (auto *radio : dialog->findChildren<QRadioButton *>()) {
                if (radio->text() == QLatin1String("Local"))
                    radio->setChecked(true);
            }
            for (auto *edit : dialog->findChildren<QLineEdit *>()) {
                if (edit->placeholderText() == QStringLiteral("Choose a Calibre folder…"))
                    edit->setText(dir);
            }
            static_cast<QDialog *>(dialog)->accept();
        };
        part<QPushButton>(w, "openSettingsButton")->click();
        // The click returns only after the dialog has closed, so the count needs no wait; the
        // library load it starts does.
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(script.shown.first().className, QStringLiteral("SettingsDialog"));
        QVERIFY(waitIdle(w));
        QTRY_VERIFY_WITH_TIMEOUT(w.storeForTest().model()->rowCount() == 14, 30000);
        QCOMPARE(w.storeForTest().settings().LocalLibraryDir, dir);
        const AppSettings saved = AppSettings::load();
        QCOMPARE(saved.LibrarySource.choice(), LibraryKind::Local);
        QCOMPARE(saved.LocalLibraryDir, dir);

        // A cancelled dialog changes nothing.
        script.shown.clear();
        // Overwrites every text field before rejecting, so a field that wrote through to the store
        // or to the saved settings would show up in the checks below.
        script.steps << [](QWidget *dialog) {
            for (auto *edit : dialog->findChildren<QLineEdit *>())
                edit->setText(QStringLiteral("changed"));
            static_cast<QDialog *>(dialog)->reject();
        };
        part<QAction>(w, "settingsAction")->trigger();
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(w.storeForTest().settings().LocalLibraryDir, dir);
        QCOMPARE(AppSettings::load().LocalLibraryDir, dir);
    }

    // The first load fails because the saved folder does not exist, and the resulting question is
    // answered with Yes.
    void errorBoxYesOpensSettings()
    {
        AppSettings s = configured();
        s.LocalLibraryDir = m_env->root() + QLatin1String("/no-such-library");
        QVERIFY(s.save());
        ModalScript script;
        // Queued before the window exists, since its first load can fail as soon as events run.
        // The settings dialog that follows has no step and is dismissed.
        script.steps << clickStandard(QMessageBox::Yes);
        MainWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(script.shown.size(), 2, 30000);
        QCOMPARE(script.shown.first().title, QStringLiteral("Calibre Database"));
        QCOMPARE(script.shown.last().className, QStringLiteral("SettingsDialog"));
    }
};

// Creates the QApplication that widgets need and runs the private slots as tests. The .moc include
// after it is required because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(MainWindowDialogsTest)
#include "main_window_dialogs_test.moc"
