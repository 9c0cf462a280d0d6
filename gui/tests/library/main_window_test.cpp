// The main window against the real core and the fixture library: start-up
// from an empty and from a configured settings folder, browse modes and sort
// orders through the toolbar, drill-down and back, the status line and its
// hold for e-reader messages, core texts shown as written, the staleness
// probe on activation, the URLs the menus open, and the saved geometry.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QListView>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QtTest>

#include <algorithm>
#include <atomic>

#include <memory>

#include "support/dialog_capture.h"
#include "support/combo_items.h"
#include "support/fixture_library.h"
#include "support/modal_script.h"
#include "support/settings_test_dirs.h"
#include "library/main_window.h"
#include "app/outside_links.h"
#include "support/store_test_env.h"
#include "support/window_test_support.h"

namespace {

// Texts come in the model's own row order, unsorted, so that callers can compare orders as well as
// content. A row without data for the role gives an empty string instead of being skipped, so the
// list is always as long as the model.
QStringList rowTexts(QAbstractItemModel *model, int role)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data(role).toString();
    return texts;
}

// Matches the whole text, with its & mnemonic, so "&New Window" is found and "New Window" is not.
// Gives null when nothing matches, which callers check before they trigger the action.
QAction *menuAction(MainWindow &w, const QString &text)
{
    for (QAction *a : w.findChildren<QAction *>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Kept outside countingProbe, which holds no state of its own. Atomic because the tests wait on
// the global thread pool for the probe, while the test's own thread reads the count.
std::atomic<int> g_probeCalls{0};

// Stands in for the core's staleness probe: it counts the call and answers with an empty object,
// without looking at the library it is given.
QJsonObject countingProbe(const QByteArray &)
{
    ++g_probeCalls;
    return {};
}

// Delivers the activation straight to the window, without depending on real focus from the
// desktop. The window's handler has run when this returns, but work it handed to the thread pool
// may still be going on.
void sendActivate(MainWindow &w)
{
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &activate);
}

// Answers each message box that opens with the next button of `answers`
// and records what it showed.
class BoxAnswerer : public QObject
{
public:
    // What a box showed, copied at the moment it opened, because the box may be gone when the test
    // looks. The parent is kept only to compare its address with that of the window.
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        const QWidget *parent = nullptr;
    };
    QList<Seen> seen;
    // Used up from the front, one for each box. Each entry must be a button that its box really
    // has, since QMessageBox::button() gives null for any other.
    QList<QMessageBox::StandardButton> answers;

    // A filter on the application sees the events of the boxes whoever opens them. It must be in
    // place before the action that may open a box, or that box would wait for a person.
    BoxAnswerer() { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

protected:
    // Reads the box when it is about to show, but leaves the click to a zero timer: at this point
    // the box is still being shown, and closing it here would come before its event loop waits for
    // an answer. Returning false lets the box open as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box || event->type() != QEvent::Show)
            return false;
        seen.append({box->windowTitle(), box->text(), box->standardButtons(), box->parentWidget()});
        // With no answers left, a further box is cancelled so that the test does not hang on it.
        // It is still recorded in seen, so a comparison of the number of boxes notices it.
        const QMessageBox::StandardButton answer =
            answers.isEmpty() ? QMessageBox::Cancel : answers.takeFirst();
        QPointer<QMessageBox> target = box;
        // The box is also the timer's context, so the click is dropped if the box is destroyed
        // first.
        QTimer::singleShot(0, box, [target, answer] {
            if (target)
                target->button(answer)->click();
        });
        return false;
    }
};

using Mode = ShelvixStore::Mode;
using Sort = ShelvixStore::Sort;

} // namespace

// Each test builds its own windows over one shared environment and library. The usual order is to
// write the settings, build the window, wait until it is idle, act, and wait again before
// checking, because loads finish after the call that starts them.
class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    QString settingsFile() const { return AppSettings::settingsPath(); }

    // A failed QVERIFY in a helper marks the test as failed but returns only from the helper, so
    // the calling test runs on.
    void writeSettings(const AppSettings &s) { QVERIFY(s.save()); }

    // s with the view keys as a file may hold them, in range or not.
    void writeSettingsWithView(const AppSettings &s, int mode, int sort, const QString &view)
    {
        writeSettings(s);
        // Changes the saved JSON instead of the AppSettings fields, so that values such as mode 7,
        // sort 9 or the text "List" reach the file exactly as given. The first save supplies all
        // the other keys.
        QJsonObject json = QJsonDocument::fromJson(readAll(settingsFile())).object();
        json.insert(QStringLiteral("BrowseMode"), mode);
        json.insert(QStringLiteral("SortOrder"), sort);
        json.insert(QStringLiteral("ViewMode"), view);
        QVERIFY(writeAll(settingsFile(), QJsonDocument(json).toJson()));
    }

    // Gives a fresh value each time, so a test can change its copy, for example the library
    // folder, without affecting the next one.
    AppSettings configured() const { return windowTestSettings(m_library->dir()); }


    static void activate(QListView *view, int row)
    {
        // Raises the view's clicked signal by name, without a mouse or a visible tile. The
        // connected handler runs within this call; callers that need the new rows still have to
        // wait for the load.
        QMetaObject::invokeMethod(view, "clicked", Q_ARG(QModelIndex, view->model()->index(row, 0)));
    }

    // Comes before any use of the settings: their path lies below this environment's root, which
    // openDataFolderAndChangelog checks before it deletes the folder.
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;

private Q_SLOTS:
    void initTestCase()
    {
        // Built here and not in a constructor, so that a failed set-up is reported as a test
        // failure and the tests do not run on it.
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        m_library = std::make_unique<FixtureLibrary>();
        QVERIFY(m_library->isValid());
    }

    // Runs before every test and every data row, so no row inherits the view, order or geometry
    // saved by the one before. A file that is not there is no error, so the result is not looked
    // at.
    void init() { QFile::remove(settingsFile()); }

    void startsWithoutSettings()
    {
        MainWindow w;
        // The scroll bar's extent depends on the style in use, so the expected width is worked out
        // instead of fixed: an extent of 16 would give 860.
        const int width = 844 + w.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        QCOMPARE(w.size(), QSize(width, 818));
        // Equal minimum and maximum fix the width. The height stays free, as
        // geometrySavedOnCloseAndRestored relies on when it resizes the window.
        QCOMPARE(w.minimumWidth(), width);
        QCOMPARE(w.maximumWidth(), width);
        QCOMPARE(w.windowTitle(), QStringLiteral("Marlox Shelvix"));
        QVERIFY(waitIdle(w));

        // Not configured: no error box, only the empty page.
        QCOMPARE(part<QStackedWidget>(w, "stack")->currentWidget(), part<QWidget>(w, "emptyPage"));
        // Runs the events already waiting, so that a box queued during start-up would be open by
        // the next check.
        QTest::qWait(0);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(part<QComboBox>(w, "browseCombo")->currentText(), QStringLiteral("Books"));
        QCOMPARE(part<QComboBox>(w, "sortCombo")->currentText(), QStringLiteral("Newest"));
        QVERIFY(part<QAction>(w, "gridViewAction")->isChecked());
        QVERIFY(!part<QAction>(w, "listViewAction")->isChecked());
        QVERIFY(part<QAction>(w, "searchAction")->isEnabled());
        QVERIFY(part<QAction>(w, "settingsAction")->isEnabled());

        // Every start writes the view once.
        QVERIFY(QFile::exists(settingsFile()));
        // The user has chosen nothing here: the start itself must have written the default view.
        QCOMPARE(AppSettings::load().ViewMode, ViewLayout::Grid);
    }

    // The numbers are the saved ones. Modes: 0 Books, 1 Author, 2 Series, 3 Tags. Orders: 0
    // Author, 1 A–Z, 2 Z–A, 3 Newest, 4 Oldest. The sort box lists orders in another sequence, so
    // a saved 4 is the second entry under Books, not the fifth.
    void startsWithSavedView_data()
    {
        QTest::addColumn<int>("browseMode");
        QTest::addColumn<int>("sortOrder");
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<QString>("browseText");
        QTest::addColumn<QStringList>("sortItems");
        QTest::addColumn<QString>("sortText");
        QTest::addColumn<bool>("grid");

        const QString az = QStringLiteral("A–Z"), za = QStringLiteral("Z–A");
        const QStringList books{QStringLiteral("Newest"), QStringLiteral("Oldest"),
                                QStringLiteral("Author"), az, za};
        QTest::newRow("books sort 0 list") << 0 << 0 << "list" << "Books" << books << "Author" << false;
        QTest::newRow("books oldest grid") << 0 << 4 << "grid" << "Books" << books << "Oldest" << true;
        // Author mode does not offer order 0, so the box falls back to its first entry, A–Z. The
        // view text is compared with its case: "List" does not count as "list" and gives the grid.
        QTest::newRow("author sort 0") << 1 << 0 << "List" << "Author" << QStringList{az, za} << az << true;
        // Newest is an order of Books only, so Series falls back to its first entry, Author. An
        // empty view text gives the grid.
        QTest::newRow("series newest") << 2 << 3 << "" << "Series"
                                       << QStringList{QStringLiteral("Author"), az, za} << "Author" << true;
        // Z–A is offered here, so the saved order is kept instead of falling back to the first
        // entry.
        QTest::newRow("tags z-a list") << 3 << 2 << "list" << "Tags" << QStringList{az, za} << za << false;
        // Mode 7 becomes the last mode, Tags. Order 9 is out of range as well, and what shows is
        // the first order that Tags offers.
        QTest::newRow("mode 7 clamps") << 7 << 9 << "grid" << "Tags" << QStringList{az, za} << az << true;
        // Mode -1 becomes the first mode, Books. Order 9 shows as Oldest, the highest order
        // number, which Books does offer.
        QTest::newRow("mode -1 clamps") << -1 << 9 << "grid" << "Books" << books << "Oldest" << true;
    }

    void startsWithSavedView()
    {
        QFETCH(int, browseMode);
        QFETCH(int, sortOrder);
        QFETCH(QString, viewMode);
        QFETCH(QString, browseText);
        QFETCH(QStringList, sortItems);
        QFETCH(QString, sortText);
        QFETCH(bool, grid);

        // Has to be on disk before the window is built, because the window takes its view from the
        // file as it starts.
        writeSettingsWithView(configured(), browseMode, sortOrder, viewMode);

        MainWindow w;
        QVERIFY(waitIdle(w));
        QCOMPARE(part<QComboBox>(w, "browseCombo")->currentText(), browseText);
        QCOMPARE(comboItems(part<QComboBox>(w, "sortCombo")), sortItems);
        QCOMPARE(part<QComboBox>(w, "sortCombo")->currentText(), sortText);
        QCOMPARE(part<QAction>(w, "gridViewAction")->isChecked(), grid);
        QCOMPARE(part<QAction>(w, "listViewAction")->isChecked(), !grid);
        QWidget *view = grid ? part<QWidget>(w, "tileView") : part<QWidget>(w, "listView");
        QCOMPARE(part<QStackedWidget>(w, "stack")->currentWidget(), view);
        // Asked of the tile view in the list rows too: its model is filled whichever of the two
        // views is on screen.
        QVERIFY(part<QListView>(w, "tileView")->model()->rowCount() > 0);
        QVERIFY(!part<QLabel>(w, "statusLabel")->text().isEmpty());
        // The start writes back the view it settled on, so a file that said "List" or nothing now
        // holds the grid.
        QCOMPARE(AppSettings::load().ViewMode, grid ? ViewLayout::Grid : ViewLayout::List);
    }

    void viewActionsSwitchAndSave()
    {
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        auto *stack = part<QStackedWidget>(w, "stack");
        auto *gridAction = part<QAction>(w, "gridViewAction");
        auto *listAction = part<QAction>(w, "listViewAction");

        // Nothing is waited for after the trigger: the page, the check marks and the saved setting
        // must all have changed by the time it returns.
        listAction->trigger();
        QCOMPARE(stack->currentWidget(), part<QWidget>(w, "listView"));
        QVERIFY(!gridAction->isChecked());
        QVERIFY(listAction->isChecked());
        QCOMPARE(AppSettings::load().ViewMode, ViewLayout::List);

        gridAction->trigger();
        // Triggering the checked action again keeps it checked.
        gridAction->trigger();
        QCOMPARE(stack->currentWidget(), part<QWidget>(w, "tileView"));
        QVERIFY(gridAction->isChecked());
        QVERIFY(!listAction->isChecked());
        QCOMPARE(AppSettings::load().ViewMode, ViewLayout::Grid);
    }

    // The mode number serves both as the index in the browse box and as the saved value, so the
    // two must keep the same sequence.
    void browseModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("sortItems");
        QTest::addColumn<QString>("sortText");
        QTest::addColumn<bool>("tagRows");
        const QString az = QStringLiteral("A–Z"), za = QStringLiteral("Z–A");
        QTest::newRow("author") << 1 << QStringList{az, za} << az << false;
        QTest::newRow("series") << 2 << QStringList{QStringLiteral("Author"), az, za} << "Author" << false;
        QTest::newRow("tags") << 3 << QStringList{az, za} << az << true;
        // Books shows Author although it stands third in the list, because changing the mode sets
        // the order to Author. Modes that do not offer Author show their first entry instead: A–Z
        // for author and tags.
        QTest::newRow("books") << 0
                               << QStringList{QStringLiteral("Newest"), QStringLiteral("Oldest"),
                                              QStringLiteral("Author"), az, za}
                               << "Author" << false;
    }

    void browseModes()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, sortItems);
        QFETCH(QString, sortText);
        QFETCH(bool, tagRows);

        AppSettings s = configured();
        s.BrowseMode = mode == 0 ? Mode::Author : Mode::Books; // start elsewhere so the choice is a change
        // Differs from the Author order expected at the end, so the last check can only pass if
        // the mode change reset the order.
        s.SortOrder = Sort::ZToA;
        writeSettings(s);
        MainWindow w;
        QVERIFY(waitIdle(w));
        QAbstractItemModel *model = part<QListView>(w, "tileView")->model();
        const QStringList before = rowTexts(model, BookModel::TitleRole);

        part<QComboBox>(w, "browseCombo")->setCurrentIndex(mode);
        QVERIFY(waitIdle(w));
        QCOMPARE(comboItems(part<QComboBox>(w, "sortCombo")), sortItems);
        QCOMPARE(part<QComboBox>(w, "sortCombo")->currentText(), sortText);
        QVERIFY(model->rowCount() > 0);
        // Guards against passing on the old rows: the titles must differ from those of the mode
        // the window started in.
        QVERIFY(rowTexts(model, BookModel::TitleRole) != before);
        QCOMPARE(model->index(0, 0).data(BookModel::IsTagRole).toBool(), tagRows);

        // The saved order is Author in every row, even where the sort box shows A–Z because the
        // mode has no Author entry.
        const AppSettings saved = AppSettings::load();
        QCOMPARE(int(saved.BrowseMode), mode);
        QCOMPARE(saved.SortOrder, Sort::Author); // a new mode starts at its first order
    }

    void sortOrders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("saved");
        QTest::newRow("newest") << "Newest" << 3;
        QTest::newRow("oldest") << "Oldest" << 4;
        QTest::newRow("author") << "Author" << 0;
        QTest::newRow("a-z") << QStringLiteral("A–Z") << 1;
        QTest::newRow("z-a") << QStringLiteral("Z–A") << 2;
    }

    void sortOrders()
    {
        QFETCH(QString, text);
        QFETCH(int, saved);
        AppSettings s = configured();
        // Starts from an order other than the chosen one, since a combo box reports no change when
        // its current index is set again. Choosing A–Z (1) starts at Z–A; every other choice
        // starts at A–Z.
        s.SortOrder = saved == 1 ? Sort::ZToA : Sort::AToZ;
        writeSettings(s);
        MainWindow w;
        QVERIFY(waitIdle(w));
        auto *sortCombo = part<QComboBox>(w, "sortCombo");
        // findText gives -1 for a missing entry, which leaves the box without a selection, so the
        // comparison of its text below would fail.
        sortCombo->setCurrentIndex(sortCombo->findText(text));
        QVERIFY(waitIdle(w));
        QCOMPARE(sortCombo->currentText(), text);
        QCOMPARE(int(AppSettings::load().SortOrder), saved);
        // Choosing an order must not touch the saved mode.
        QCOMPARE(AppSettings::load().BrowseMode, Mode::Books);
    }

    void reverseOrderReversesRows()
    {
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        auto *sortCombo = part<QComboBox>(w, "sortCombo");
        QAbstractItemModel *model = part<QListView>(w, "tileView")->model();
        sortCombo->setCurrentIndex(sortCombo->findText(QStringLiteral("A–Z")));
        QVERIFY(waitIdle(w));
        const QStringList az = rowTexts(model, BookModel::TitleRole);
        sortCombo->setCurrentIndex(sortCombo->findText(QStringLiteral("Z–A")));
        QVERIFY(waitIdle(w));
        QStringList za = rowTexts(model, BookModel::TitleRole);
        // Turned round, the Z–A titles must equal the A–Z ones, position by position. The size
        // check that follows matters because a list of one or none equals its own reverse.
        std::reverse(za.begin(), za.end());
        QVERIFY(az.size() > 1);
        QCOMPARE(za, az);
    }

    // The role names the text of a book row that should mention the clicked group. The sort items
    // are those offered inside the group: a series offers Index where the list of series offers
    // Author.
    void drillDownAndBack_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("role");
        QTest::addColumn<QStringList>("drillSortItems");
        // A book's author text names only its first author: checked by count.
        QTest::addColumn<bool>("everyRow");
        const QString az = QStringLiteral("A–Z"), za = QStringLiteral("Z–A");
        QTest::newRow("author") << 1 << int(BookModel::AuthorRole) << QStringList{az, za} << false;
        QTest::newRow("series") << 2 << int(BookModel::SeriesRole)
                                << QStringList{QStringLiteral("Index"), az, za} << true;
        QTest::newRow("tag") << 3 << int(BookModel::TagsRole) << QStringList{az, za} << true;
    }

    void drillDownAndBack()
    {
        QFETCH(int, mode);
        QFETCH(int, role);
        QFETCH(QStringList, drillSortItems);
        QFETCH(bool, everyRow);
        AppSettings s = configured();
        s.BrowseMode = Mode(mode);
        s.SortOrder = Sort::Author;
        writeSettings(s);
        MainWindow w;
        QVERIFY(waitIdle(w));
        auto *tiles = part<QListView>(w, "tileView");
        QAbstractItemModel *model = tiles->model();
        const QStringList groups = rowTexts(model, BookModel::TitleRole);
        QVERIFY(!groups.isEmpty());
        const QString group = groups.first();
        // The group tile's subtitle counts its books ("N books").
        const int count = model->index(0, 0).data(BookModel::AuthorRole).toString()
                              .section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY(count > 0);

        activate(tiles, 0);
        QVERIFY(waitIdle(w));
        QCOMPARE(comboItems(part<QComboBox>(w, "sortCombo")), drillSortItems);
        // Opening a group selects the first of its orders: Index for a series, A–Z for an author
        // or a tag.
        QCOMPARE(part<QComboBox>(w, "sortCombo")->currentIndex(), 0);
        QCOMPARE(model->rowCount(), count);
        // Book rows now, each belonging to the group that was clicked.
        const QStringList values = rowTexts(model, role);
        // Looks for the group's name within the text instead of asking for equality, as a book's
        // text may hold more than that name, for example several tags.
        const auto matches = std::count_if(values.begin(), values.end(),
                                           [&](const QString &v) { return v.contains(group); });
        if (everyRow)
            QVERIFY2(matches == values.size(),
                 qPrintable(values.join(QLatin1String(" | ")) + QLatin1String(" / ") + group));
        QVERIFY(!model->index(0, 0).data(BookModel::PathRole).toString().isEmpty());

        part<QAction>(w, "backAction")->trigger();
        QVERIFY(waitIdle(w));
        // Going back must restore the groups in the same order, not just the same set.
        QCOMPARE(rowTexts(model, BookModel::TitleRole), groups);
        QCOMPARE(part<QComboBox>(w, "browseCombo")->currentIndex(), mode);
        QVERIFY(!comboItems(part<QComboBox>(w, "sortCombo")).contains(QStringLiteral("Index")));
    }

    // The platform reports a double click as a click and then an activation:
    // the repeat is answered by the load the click started.
    void aDoubleClickOnAGroupLoadsItOnce()
    {
        AppSettings s = configured();
        s.BrowseMode = Mode::Author;
        writeSettings(s);
        MainWindow w;
        QVERIFY(waitIdle(w));
        auto *tiles = part<QListView>(w, "tileView");
        // The tile's subtitle counts the author's books ("N books").
        const int count = tiles->model()->index(0, 0).data(BookModel::AuthorRole).toString()
                              .section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY(count > 0);
        // Drops the trace of the start-up load, so that the count of load starts below begins with
        // the click.
        QFile::remove(traceFilePath());

        const QModelIndex first = tiles->model()->index(0, 0);
        // No events run between the two signals, so the activation arrives while the load started
        // by the click is still under way.
        QMetaObject::invokeMethod(tiles, "clicked", Q_ARG(QModelIndex, first));
        QMetaObject::invokeMethod(tiles, "activated", Q_ARG(QModelIndex, first));
        QVERIFY(waitIdle(w));
        QTest::qWait(50); // room for a second load that should not start
        QCOMPARE(loadStarts(), 1);
        // The repeated signal must neither leave the group nor open something inside it: one level
        // of drill-down, with the author's books listed.
        QCOMPARE(w.storeForTest().drillKind(), QStringLiteral("author"));
        QCOMPARE(tiles->model()->rowCount(), count);
    }

    void invalidActivationDoesNothing()
    {
        AppSettings s = configured();
        s.BrowseMode = Mode::Author;
        writeSettings(s);
        MainWindow w;
        QVERIFY(waitIdle(w));
        // A default index has row and column -1 and no model. The handler must reject it before
        // using it to look up a group.
        QMetaObject::invokeMethod(part<QListView>(w, "tileView"), "clicked", Q_ARG(QModelIndex, QModelIndex()));
        QCOMPARE(part<QStackedWidget>(w, "stack")->currentWidget(), part<QWidget>(w, "tileView"));
    }

    // The number of boxes equals the number of answers: No leads to another failing load and so to
    // another box, while Cancel ends the chain.
    void libraryErrorBox_data()
    {
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<int>("boxes");
        QTest::newRow("cancel") << QList<QMessageBox::StandardButton>{QMessageBox::Cancel} << 1;
        // No tries the root list again, which fails again.
        QTest::newRow("no then cancel")
            << QList<QMessageBox::StandardButton>{QMessageBox::No, QMessageBox::Cancel} << 2;
    }

    void libraryErrorBox()
    {
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(int, boxes);
        AppSettings s = configured();
        // Nothing creates this folder, so each load fails, the repeated one as well.
        s.LocalLibraryDir = m_env->root() + QLatin1String("/no-such-library");
        writeSettings(s);

        // Set up before the window, whose first load opens the box.
        BoxAnswerer answerer;
        answerer.answers = answers;
        MainWindow w;
        QVERIFY(QTest::qWaitFor([&] { return answerer.seen.size() == boxes && answerer.answers.isEmpty(); }, 30000));
        QVERIFY(waitIdle(w));
        // Gives one box too many the chance to open before the number is compared again.
        QCoreApplication::processEvents();
        QCOMPARE(answerer.seen.size(), boxes);
        for (const BoxAnswerer::Seen &seen : answerer.seen) {
            QCOMPARE(seen.title, QStringLiteral("Calibre Database"));
            QVERIFY(seen.text.endsWith(QStringLiteral(
                "\nDetails saved to errors.log in the data folder.\n\nOpen Settings?")));
            // The note checked above begins with a line feed, so a text that starts with one would
            // mean that the core's message in front of it was empty.
            QVERIFY(!seen.text.startsWith(QLatin1Char('\n')));
            QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            QCOMPARE(seen.parent, &w);
        }
        // After a failed load the window shows the same page as without any settings.
        QCOMPARE(part<QStackedWidget>(w, "stack")->currentWidget(), part<QWidget>(w, "emptyPage"));
    }

    // A core text with markup in it, here a library folder's name in the
    // error, shows as written: in the error box and in the status line.
    void coreTextsShowAsWritten()
    {
        // Only has to turn up in the texts, never to exist as a folder. The slash in the closing
        // tag even makes it two path levels, which does no harm as nothing is created.
        const QString markup = QStringLiteral("<b>x</b> <img src=\"missing.png\">");
        AppSettings s = configured();
        s.LocalLibraryDir = m_env->root() + QLatin1Char('/') + markup;
        writeSettings(s);

        DialogCapture boxes;
        MainWindow w;
        QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }, 30000));
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Calibre Database"));
        QVERIFY2(boxes.seen.first().text.contains(markup), qPrintable(boxes.seen.first().text));
        // Must be set explicitly: by default Qt guesses the format, and text with tags like these
        // would be drawn as rich text, without the tags the user needs to read.
        QCOMPARE(boxes.seen.first().format, Qt::PlainText);

        auto *label = part<QLabel>(w, "statusLabel");
        const QString status = QStringLiteral("Kobo failed: ") + markup;
        // Raises the store's own signal, with the e-reader flag set and the ok flag not, so the
        // path to the label is tested without a reader. The label has changed when this returns.
        Q_EMIT w.storeForTest().statusChanged(status, true, false);
        QCOMPARE(label->text(), status);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // "No" in the error box goes back to the root list: the sort box then
    // offers the mode's orders again, not a series' "Index".
    void noInTheErrorBoxLeavesTheSeriesInTheSortBox()
    {
        AppSettings s = configured();
        s.BrowseMode = Mode::Series;
        writeSettings(s);
        MainWindow w;
        QVERIFY(waitIdle(w));
        ShelvixStore &store = w.storeForTest();
        // Starts from the store's current settings, so that only the library folder changes.
        AppSettings gone = store.settings();
        gone.LocalLibraryDir = m_env->root() + QLatin1String("/no-such-library");
        store.setSettings(gone); // the series stay listed; their library is gone

        BoxAnswerer answerer;
        answerer.answers = {QMessageBox::No, QMessageBox::Cancel}; // the root fails as well
        auto *sortCombo = part<QComboBox>(w, "sortCombo");
        activate(part<QListView>(w, "tileView"), 0);
        // Checked without waiting: the sort box switches to the series' orders on the click
        // itself, before the load has failed. That is why No has to switch it back.
        QCOMPARE(sortCombo->itemText(0), QStringLiteral("Index"));
        // The first box is for the series, the second for the root list that No asked for. Its
        // Cancel ends the chain.
        QVERIFY(QTest::qWaitFor([&] { return answerer.seen.size() == 2 && answerer.answers.isEmpty(); }, 30000));
        QVERIFY(waitIdle(w));
        QVERIFY(store.drillKind().isEmpty());
        QCOMPARE(comboItems(sortCombo), (QStringList{QStringLiteral("Author"), QStringLiteral("A–Z"),
                                                     QStringLiteral("Z–A")}));
    }

    // A search from inside a series lists books: the sort box offers the
    // mode's orders again, not the series' "Index".
    void aSearchFromASeriesLeavesItsOrders()
    {
        AppSettings s = configured();
        s.BrowseMode = Mode::Series;
        writeSettings(s);
        MainWindow w;
        QVERIFY(waitIdle(w));
        auto *sortCombo = part<QComboBox>(w, "sortCombo");
        activate(part<QListView>(w, "tileView"), 0);
        QVERIFY(waitIdle(w));
        QCOMPARE(sortCombo->itemText(0), QStringLiteral("Index"));

        // Set up before the trigger, because the search dialog is modal and has to be filled in
        // from inside its own event loop.
        ModalScript script;
        script.steps = {[](QWidget *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("generalEdit"))->setText(QStringLiteral("the"));
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }};
        part<QAction>(w, "searchAction")->trigger();
        QVERIFY(waitIdle(w));
        // One dialog means that the search itself opened no further box, such as an error.
        QCOMPARE(script.shown.size(), 1);
        // The search left the series, so the orders in the sort box must be those of the list of
        // series again.
        QVERIFY(w.storeForTest().drillKind().isEmpty());
        QCOMPARE(comboItems(sortCombo), (QStringList{QStringLiteral("Author"), QStringLiteral("A–Z"),
                                                     QStringLiteral("Z–A")}));
    }

    void helpMenuDialogs_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("dialogClass");
        QTest::newRow("help") << "Marlox Shelvix &Help" << "HelpDialog";
        QTest::newRow("about") << "&About Marlox Shelvix" << "AboutDialog";
    }

    void helpMenuDialogs()
    {
        QFETCH(QString, entry);
        QFETCH(QString, dialogClass);
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        QAction *action = nullptr;
        for (QAction *a : w.findChildren<QAction *>()) {
            if (a->text() == entry)
                action = a;
        }
        QVERIFY(action);

        // The dialog is modal: look at it from inside its own event loop.
        QString shownClass;
        const QWidget *shownParent = nullptr;
        QTimer::singleShot(0, &w, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            // Falls back to a dialog below the window if Qt reports no active modal widget. If
            // there is none at all, shownClass stays empty and the comparison below fails.
            if (!modal)
                modal = w.findChild<QDialog *>();
            if (auto *dialog = qobject_cast<QDialog *>(modal)) {
                shownClass = QString::fromLatin1(dialog->metaObject()->className());
                shownParent = dialog->parentWidget();
                // Ends the dialog's event loop. Without it the trigger below would not return.
                dialog->reject();
            }
        });
        action->trigger();
        QCOMPARE(shownClass, dialogClass);
        QCOMPARE(shownParent, &w);
        // Destroyed once closed.
        QCOMPARE(w.findChild<QDialog *>(), nullptr);
    }

    // Each line feed becomes one space and nothing is trimmed, so two in a row give two spaces and
    // one at the end leaves a space there. The ok flag picks green or orange for e-reader messages
    // only; plain ones are gray either way.
    void statusLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kobo");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("style");
        QTest::newRow("plain, line feeds") << "one\ntwo\n\nthree" << false << false
                                           << "one two  three" << "color: gray";
        QTest::newRow("plain, ok flag") << "Book detail timed out" << false << true
                                        << "Book detail timed out" << "color: gray";
        QTest::newRow("e-reader ok") << "Opened on Kobo:\nA Book" << true << true
                                     << "Opened on Kobo: A Book" << "color: green";
        QTest::newRow("e-reader not ok") << "Kobo not found\n" << true << false
                                         << "Kobo not found " << "color: orange";
        // An empty e-reader message still sets the colour, although there is no text to show.
        QTest::newRow("e-reader empty") << "" << true << true << "" << "color: green";
    }

    void statusLine()
    {
        QFETCH(QString, text);
        QFETCH(bool, kobo);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        QFETCH(QString, style);
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        auto *label = part<QLabel>(w, "statusLabel");
        Q_EMIT w.storeForTest().statusChanged(text, kobo, ok);
        QCOMPARE(label->text(), shown);
        QCOMPARE(label->styleSheet(), style);
    }

    // An e-reader message holds the line against counts and plain statuses,
    // and against a later sort; the given step clears the hold.
    void heldStatus_data()
    {
        // Names the step that clears the hold. The last row, "empty", is handled by the final else
        // branch in the test.
        QTest::addColumn<QString>("clearBy");
        QTest::newRow("browse mode") << "browse";
        QTest::newRow("back") << "back";
        QTest::newRow("reload") << "reload";
        QTest::newRow("empty e-reader status") << "empty";
    }

    void heldStatus()
    {
        QFETCH(QString, clearBy);
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        ShelvixStore &store = w.storeForTest();
        auto *label = part<QLabel>(w, "statusLabel");
        const QString held = QStringLiteral("Opened on Kobo: A Book");

        Q_EMIT store.statusChanged(held, true, true);
        // Neither this count nor the plain status after it may replace the held text or its
        // colour.
        Q_EMIT store.countsChanged(QStringLiteral("3 books"));
        Q_EMIT store.statusChanged(QStringLiteral("plain"), false, false);
        QCOMPARE(label->text(), held);
        QCOMPARE(label->styleSheet(), QStringLiteral("color: green"));

        // Another e-reader message replaces a held one.
        const QString second = QStringLiteral("Sync failed");
        Q_EMIT store.statusChanged(second, true, false);
        QCOMPARE(label->text(), second);
        QCOMPARE(label->styleSheet(), QStringLiteral("color: orange"));

        // A sort runs a load whose counts do not replace the held message.
        auto *sortCombo = part<QComboBox>(w, "sortCombo");
        sortCombo->setCurrentIndex(sortCombo->findText(QStringLiteral("Oldest")));
        QVERIFY(waitIdle(w));
        // Delivers counts still queued from the load, so that the check sees the label after they
        // arrived.
        QCoreApplication::processEvents();
        QCOMPARE(label->text(), second);

        if (clearBy == QLatin1String("browse")) {
            part<QComboBox>(w, "browseCombo")->setCurrentIndex(1);
        } else if (clearBy == QLatin1String("back")) {
            // No group is open here, yet Back must clear the hold all the same.
            part<QAction>(w, "backAction")->trigger();
        } else if (clearBy == QLatin1String("reload")) {
            part<QAction>(w, "reloadAction")->trigger();
        } else {
            // The empty message takes the line at once, in its own colour, and leaves nothing held
            // behind it.
            Q_EMIT store.statusChanged(QString(), true, false);
            QCOMPARE(label->text(), QString());
            QCOMPARE(label->styleSheet(), QStringLiteral("color: orange"));
        }
        // Lets the load started by the step finish first, or its own counts could overwrite the
        // ones sent below.
        QVERIFY(waitIdle(w));
        const QString counts = QStringLiteral("7 books");
        Q_EMIT store.countsChanged(counts);
        QCOMPARE(label->text(), counts);
        QCOMPARE(label->styleSheet(), QStringLiteral("color: gray"));
        // With the hold gone, plain statuses reach the line as well, and stay gray despite the ok
        // flag.
        Q_EMIT store.statusChanged(QStringLiteral("a\nb"), false, true);
        QCOMPARE(label->text(), QStringLiteral("a b"));
        QCOMPARE(label->styleSheet(), QStringLiteral("color: gray"));
    }

    void activationProbesWithinSpacing()
    {
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        ShelvixStore &store = w.storeForTest();
        // Starts from the core's real calls and replaces only the probe, so everything else the
        // store does stays real.
        StoreCoreCalls calls = StoreCoreCalls::core();
        calls.probeStale = &countingProbe;
        store.setCoreCallsForTest(calls);
        g_probeCalls = 0;

        sendActivate(w);
        QTRY_COMPARE_WITH_TIMEOUT(g_probeCalls.load(), 1, 10000);
        // Waits for the pool and then runs the events, so that the first probe is finished and its
        // result handled before the next activation.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();

        // Within the spacing: no second call.
        sendActivate(w);
        // Also needed when no probe is expected: a call that was started by mistake would
        // otherwise come too late to be counted.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(g_probeCalls.load(), 1);

        // Other events make none; with no spacing left, activation probes again.
        QEvent other(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&w, &other);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(g_probeCalls.load(), 1);
        StoreTimings timings;
        // Takes away the rest between probes, so the test need not sit through the normal spacing.
        timings.probeSpacingMs = 0;
        store.setTimingsForTest(timings);
        // Sends the activation again on each turn until the second call is counted. The total must
        // still be exactly 2 afterwards, so activations that come while that probe is under way
        // must not start a third.
        QVERIFY(QTest::qWaitFor([&] {
            if (g_probeCalls.load() < 2)
                sendActivate(w);
            return g_probeCalls.load() >= 2;
        }, 10000));
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(g_probeCalls.load(), 2);
    }

    void openDataFolderAndChangelog_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QUrl>("url");
        // Data functions run after initTestCase, so this path already lies inside the test's own
        // environment.
        const QString dir = QFileInfo(AppSettings::settingsPath()).absolutePath();
        QTest::newRow("data folder") << "&Open Data Folder" << QUrl::fromLocalFile(dir);
        QTest::newRow("changelog") << "View &Changelog" << QUrl(QString::fromLatin1(kChangelogUrl));
    }

    void openDataFolderAndChangelog()
    {
        QFETCH(QString, entry);
        QFETCH(QUrl, url);
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        if (url.isLocalFile()) {
            // Only ever the private settings folder of this test.
            QVERIFY(url.toLocalFile().startsWith(m_env->root() + QLatin1Char('/')));
            // Removed while the window is open, after start-up has saved its settings there, so
            // that only the menu entry can bring the folder back.
            QVERIFY(QDir(url.toLocalFile()).removeRecursively());
        }
        // Both captures come before the trigger: the first collects the URL that would be opened,
        // the second would show a failure box.
        UrlCapture urls;
        DialogCapture boxes;
        QAction *action = menuAction(w, entry);
        QVERIFY(action);
        action->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(urls.urls, QList<QUrl>{url});
        QCOMPARE(boxes.seen.size(), 0);
        if (url.isLocalFile())
            QVERIFY(QFileInfo(url.toLocalFile()).isDir()); // created when missing
    }

    void openDataFolderFailureIsReported()
    {
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        // A handler without the slot: the open fails.
        QObject nobody;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &nobody, "noSuchSlot");
        DialogCapture boxes;
        QAction *action = menuAction(w, QStringLiteral("&Open Data Folder"));
        QVERIFY(action);
        action->trigger();
        // Taken off before the checks on the box, since a failed one returns from the test at once
        // and would skip this line.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(boxes.seen.size(), 1);
        const QString dir = QFileInfo(AppSettings::settingsPath()).absolutePath();
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Data Folder"));
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Could not open:\n") + dir);
        // The folder's path is part of the text, so it must be shown as written, like the core's
        // texts.
        QCOMPARE(boxes.seen.first().format, Qt::PlainText);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QCOMPARE(boxes.seen.first().parent, &w);
    }

    void newWindowEntry()
    {
        MainWindow w;
        QAction *action = menuAction(w, QStringLiteral("&New Window"));
        QVERIFY(action);
        const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::New);
        // A platform may have no standard key for New, in which case the entry must have no
        // shortcut either.
        QCOMPARE(action->shortcut(), keys.isEmpty() ? QKeySequence() : keys.first());

        // A second instance of this very program, with no arguments.
        static QStringList launched;
        launched.clear();
        // Records the launch and reports success without starting a process.
        MainWindow::setInstanceLauncherForTest([](const QString &program, const QStringList &args) {
            launched << program << args;
            return true;
        });
        action->trigger();
        // Put back before the check, so that a failure here does not leave the recorder in place
        // for later tests.
        MainWindow::setInstanceLauncherForTest(nullptr);
        // The program and its arguments went into one list, so a single entry also proves that
        // there were no arguments.
        QCOMPARE(launched, QStringList{QCoreApplication::applicationFilePath()});
    }

    void geometrySavedOnCloseAndRestored()
    {
        writeSettings(configured());
        QByteArray saved;
        int height = 0;
        {
            MainWindow w;
            QVERIFY(waitIdle(w));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Picks a height other than the default 818, without which a restored height could not
            // be told from a fresh one.
            w.resize(w.width(), w.minimumHeight() + 40);
            w.move(30, 20);
            w.close();
            saved = AppSettings::load().WindowGeometry;
            QVERIFY(!saved.isEmpty());
            QCOMPARE(saved, w.saveGeometry());
            height = w.height();
        }
        // Where the platform puts a restored frame is its own business: compare
        // with a plain window of the same fixed width given the same bytes.
        QMainWindow reference;
        reference.setFixedWidth(844 + reference.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        reference.restoreGeometry(saved);
        // Makes sure that the reference really was moved. At (0, 0), the comparison of positions
        // could pass without anything having been restored.
        QVERIFY(reference.pos() != QPoint(0, 0));
        MainWindow again;
        QCOMPARE(again.pos(), reference.pos());
        QCOMPARE(again.height(), height);
        // Rules out that the window merely opened at its default height.
        QVERIFY(height != 818);
        QCOMPARE(again.width(), 844 + again.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    }

    void geometryOffAllScreensComesBack()
    {
        writeSettings(configured());
        {
            MainWindow w;
            QVERIFY(waitIdle(w));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Far outside any usual screen, so the geometry saved on closing points to a place
            // where the window could not be reached.
            w.move(40000, 40000);
            w.close();
        }
        MainWindow again;
        const QRect frame = again.frameGeometry();
        // Tests the centre of the frame: edges at 100 and 959 give 529. screenAt gives null for a
        // point on no screen, so the window may overlap an edge, but its middle must be visible.
        QVERIFY(QGuiApplication::screenAt(QPoint((frame.left() + frame.right()) / 2,
                                                 (frame.top() + frame.bottom()) / 2)));
    }

    void moveSavesAfterDelay()
    {
        writeSettings(configured());
        MainWindow w;
        QVERIFY(waitIdle(w));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Showing the window causes a delayed save too. It has to be over before the file is
        // removed, or it could be mistaken for the save that follows the move.
        QVERIFY(QTest::qWaitFor([] { return !AppSettings::load().WindowGeometry.isEmpty(); }, 10000));
        // With the file gone, its return proves a new save without comparing times or contents.
        QFile::remove(settingsFile());
        w.move(60, 50);
        // Nothing is written within the event that moved the window.
        QVERIFY(!QFile::exists(settingsFile()));
        QVERIFY(QTest::qWaitFor([] { return QFile::exists(AppSettings::settingsPath()); }, 10000));
        // The delayed save must hold the position after the move, not the one from when the window
        // was shown.
        QCOMPARE(AppSettings::load().WindowGeometry, w.saveGeometry());
    }
};

// Creates the QApplication that the windows and the application-wide event filter need, then runs
// the tests.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
