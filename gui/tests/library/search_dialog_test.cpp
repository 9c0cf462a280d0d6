// The search dialog against the real core on copies of the fixture library:
// the series and tag lists it loads in the background (also from libraries
// that cannot be opened or are still opening), the request object it builds,
// the refusal of an empty form, and what a real store finds with its request.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "support/dialog_capture.h"
#include "support/combo_items.h"
#include "support/fixture_library.h"
#include "support/hanging_library.h"
#include "library/search_dialog.h"
#include "support/store_test_env.h"

namespace {

// Drives SearchDialog through its named child widgets and checks its params(), its result and the
// boxes it raises. A background task on the global thread pool reads the series and tags, and the
// event loop delivers them; their arrival empties both combos, so most tests get their dialog from
// dialogWithLists() before typing. A Form holds one set of inputs: fill() types it in and
// request() turns it into the JSON expected back. The last test hands that JSON to a store on the
// same library and compares the titles found.
constexpr int kWaitMs = 20000;

// The fixture's series and tags in the core's ascending order.
const QStringList kFixtureSeries{QStringLiteral("Dune"), QStringLiteral("The Lord of the Rings")};
const QStringList kFixtureTags{QStringLiteral("Classic"),  QStringLiteral("Fantasy"),
                               QStringLiteral("French"),   QStringLiteral("Humour"),
                               QStringLiteral("Irish"),    QStringLiteral("Japanese"),
                               QStringLiteral("Reference"), QStringLiteral("Science Fiction"),
                               QStringLiteral("Test")};

// Looks a widget up by type and object name together, so a renamed widget and one of another class
// both end in qFatal, which aborts the whole run. QVERIFY is no choice here: it returns without a
// value, and this function has to return a pointer.
template <typename T>
T *part(SearchDialog &dialog, const char *name)
{
    T *found = dialog.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("search dialog has no %s", name);
    return found;
}

// Takes the standard Ok button, whose label the dialog changes to "Search", so the look-up does
// not depend on the text. A dialog without a button box would crash here, as the pointer is not
// checked.
QPushButton *searchButton(SearchDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

// What the user types, field by field.
struct Form
{
    // The order of the fields matters twice: rows such as Form{blank, blank, ...} fill them by
    // position, and designated initialisers must follow it. With expand true by default, Form{}
    // equals a freshly opened dialog.
    QString general = {};
    QString title = {};
    QString author = {};
    QString series = {};
    QString tag = {};
    bool expand = true;
};

// Writes all six widgets, so empty members wipe what was there before. setEditText() changes only
// the text of a combo and not its current index, which is why a choice from the list needs a
// separate step.
void fill(SearchDialog &dialog, const Form &form)
{
    part<QLineEdit>(dialog, "generalEdit")->setText(form.general);
    part<QLineEdit>(dialog, "titleEdit")->setText(form.title);
    part<QLineEdit>(dialog, "authorEdit")->setText(form.author);
    part<QComboBox>(dialog, "seriesCombo")->setEditText(form.series);
    part<QComboBox>(dialog, "tagCombo")->setEditText(form.tag);
    part<QCheckBox>(dialog, "expandTagCheck")->setChecked(form.expand);
}

// Two keys differ from the member names: general goes to "query" and expand to "expand_tag". Texts
// are passed on untrimmed, and an empty QString becomes an empty JSON string, not null. The order
// of the keys plays no part in comparing QJsonObjects.
QJsonObject request(const Form &form)
{
    return QJsonObject{{QStringLiteral("query"), form.general},
                       {QStringLiteral("title"), form.title},
                       {QStringLiteral("author"), form.author},
                       {QStringLiteral("series"), form.series},
                       {QStringLiteral("tag"), form.tag},
                       {QStringLiteral("expand_tag"), form.expand}};
}

// Works on its own copy and keeps duplicates, so a title expected twice has to be found twice.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Lets a Form travel through QTest's data columns and QFETCH. The macro has to stand at global
// scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Form)

class SearchDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The environment is set up before the library, and both last for the whole run. A failed
    // check here makes QtTest skip all the test functions.
    void initTestCase()
    {
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        m_library = std::make_unique<FixtureLibrary>();
        QVERIFY(m_library->isValid());
    }

    // A task still stuck after 90 seconds makes waitForDone() return false, so the run ends with a
    // failure instead of hanging.
    void cleanupTestCase()
    {
        // No list task may still be inside the core when the pool shuts down.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(90000));
    }

    void opensEmptyAndLoadsTheLibrarysLists()
    {
        // Set up before the dialog, so that a box raised while constructing or loading would also
        // be in the final check.
        DialogCapture capture;
        SearchDialog dialog(localSettings(m_library->dir()), nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Search Books"));
        QCOMPARE(searchButton(dialog)->text(), QStringLiteral("Search"));
        QVERIFY(part<QCheckBox>(dialog, "expandTagCheck")->isChecked());
        auto *series = part<QComboBox>(dialog, "seriesCombo");
        auto *tags = part<QComboBox>(dialog, "tagCombo");
        QVERIFY(series->isEditable() && tags->isEditable());
        QCOMPARE(series->count(), 0);
        QCOMPARE(tags->count(), 0);

        // Typed before the lists can have arrived: they come through the event loop.
        series->setEditText(QStringLiteral("Dun"));
        tags->setEditText(QStringLiteral("Fan"));
        part<QLineEdit>(dialog, "generalEdit")->setText(QStringLiteral("kept"));

        // QTRY runs the event loop between its attempts, which is what lets the lists in. Whole
        // lists are compared, so a wrong order fails as much as a missing name.
        QTRY_COMPARE_WITH_TIMEOUT(comboItems(series), kFixtureSeries, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(comboItems(tags), kFixtureTags, kWaitMs);
        // Nothing preselected, and the half-typed names are gone with it.
        QCOMPARE(series->currentIndex(), -1);
        QCOMPARE(tags->currentIndex(), -1);
        QCOMPARE(series->currentText(), QString());
        QCOMPARE(tags->currentText(), QString());
        QCOMPARE(part<QLineEdit>(dialog, "generalEdit")->text(), QStringLiteral("kept"));
        QVERIFY(capture.seen.isEmpty());
    }

    void unusableLibraryGivesEmptyListsSilently_data()
    {
        QTest::addColumn<QString>("libraryDir");
        QTest::newRow("missing folder") << QStringLiteral("/nonexistent/shelvix-search-library");
        QTest::newRow("no folder configured") << QString();
        QTest::newRow("not a database") << QStringLiteral("garbage");
    }
    void unusableLibraryGivesEmptyListsSilently()
    {
        QFETCH(QString, libraryDir);
        QTemporaryDir garbage;
        // The word "garbage" is only a marker from the data row; the real path exists once the
        // temporary folder does. That folder lives until the test function ends, so it outlasts
        // the dialog.
        if (libraryDir == QLatin1String("garbage")) {
            // The file object closes at the end of this block, so the text is on disk before the
            // dialog starts its task.
            QFile db(garbage.filePath(QStringLiteral("metadata.db")));
            QVERIFY(db.open(QIODevice::WriteOnly));
            db.write("this is not an SQLite database\n");
            libraryDir = garbage.path();
        }

        DialogCapture capture;
        SearchDialog dialog(localSettings(libraryDir), nullptr);
        auto *series = part<QComboBox>(dialog, "seriesCombo");
        auto *tags = part<QComboBox>(dialog, "tagCombo");
        // Without these texts the wait below would pass at once, since the combos start out empty,
        // and the checks after it would run before the load had failed.
        series->setEditText(QStringLiteral("Dune"));
        tags->setEditText(QStringLiteral("Fantasy"));

        // Empty lists still clear what was typed: that is how their arrival shows.
        QTRY_VERIFY_WITH_TIMEOUT(series->currentText().isEmpty() && tags->currentText().isEmpty(), kWaitMs);
        QCOMPARE(series->count(), 0);
        QCOMPARE(tags->count(), 0);
        QVERIFY(capture.seen.isEmpty());

        // The fields still take text and the search goes ahead.
        series->setEditText(QStringLiteral("Dune"));
        // open() shows the dialog without blocking, unlike exec(), so the test can click for
        // itself. It also resets the result to 0, so Accepted can only come from the click.
        dialog.open();
        searchButton(dialog)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.params().value(QLatin1String("series")).toString(), QStringLiteral("Dune"));
        QVERIFY(capture.seen.isEmpty());
    }

    void formWorksWhileListsLoad()
    {
        // Opening this library blocks until releaseUntilIdle() is called, which keeps the list
        // task running for as long as the test needs. Declared before the dialog, it is destroyed
        // after it.
        HangingLibrary library;
        QVERIFY(library.isValid());
        DialogCapture capture;
        SearchDialog dialog(localSettings(library.dir()), nullptr);
        // The constructor has not waited for the lists.
        QVERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);

        dialog.open();
        fill(dialog, Form{.general = QStringLiteral("dune"), .series = QStringLiteral("Dune")});
        searchButton(dialog)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Has to be read before the release: once the lists arrive the series text is cleared, and
        // params() would give an empty string.
        QCOMPARE(dialog.params().value(QLatin1String("series")).toString(), QStringLiteral("Dune"));

        // When the open fails at last, the typed series is cleared as always.
        auto *series = part<QComboBox>(dialog, "seriesCombo");
        // Accepting has only hidden the dialog. The object is still alive and takes the late
        // lists, which touch the combos but leave the general field alone.
        QVERIFY(library.releaseUntilIdle());
        QTRY_COMPARE_WITH_TIMEOUT(series->currentText(), QString(), kWaitMs);
        QCOMPARE(series->count(), 0);
        QCOMPARE(part<QLineEdit>(dialog, "generalEdit")->text(), QStringLiteral("dune"));
        QVERIFY(capture.seen.isEmpty());
    }

    void closingWhileListsLoadDropsTheResult()
    {
        HangingLibrary library;
        QVERIFY(library.isValid());
        QWidget window;
        DialogCapture capture;
        // Any warning but the offscreen platform's note on showing a window.
        QTest::failOnWarning(
            QRegularExpression(QStringLiteral("^(?!This plugin does not support propagateSizeHints)")));

        auto *dialog = new SearchDialog(localSettings(library.dir()), &window);
        dialog->open();
        part<QComboBox>(*dialog, "tagCombo")->setEditText(QStringLiteral("Fantasy"));
        QVERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);
        // Deleted while the task is still blocked, as the thread count just checked shows, so the
        // result has to arrive after its receiver is gone.
        delete dialog;

        // The task finishes with no dialog left to take its lists.
        QVERIFY(library.releaseUntilIdle());
        // Two calls are needed: the first delivers queued results, but a plain sendPostedEvents()
        // can leave objects waiting on deleteLater(), so the second asks for those by type.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.children().isEmpty());
        QVERIFY(capture.seen.isEmpty());
    }

    void paramsAreTheFieldsAsTyped_data()
    {
        QTest::addColumn<Form>("form");
        QTest::newRow("nothing typed") << Form{};
        QTest::newRow("blanks kept") << Form{QStringLiteral("  author:asimov "), QStringLiteral("\tDune "),
                                             QStringLiteral(" Frank Herbert"), QStringLiteral("Dune  "),
                                             QStringLiteral(" Science Fiction "), true};
        QTest::newRow("expansion off, no tag") << Form{.general = QStringLiteral("dune"), .expand = false};
        QTest::newRow("only blanks") << Form{QStringLiteral(" "), QStringLiteral("  "), QStringLiteral("\t"),
                                             QStringLiteral(" "), QStringLiteral(" "), false};
    }
    // The dialog is neither opened nor clicked, so params() is tested apart from the check for an
    // empty form: the row with only blanks gives its blanks back, though the button would refuse
    // it.
    void paramsAreTheFieldsAsTyped()
    {
        QFETCH(Form, form);
        auto dialog = dialogWithLists();
        fill(*dialog, form);
        const QJsonObject params = dialog->params();
        // Equality also tells an empty string from a missing key or a null.
        QCOMPARE(params, request(form));
        QCOMPARE(params.size(), 6);
    }

    void emptyFormIsRefused_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<bool>("accepted");
        const QString blank = QStringLiteral(" \t ");
        const Form blanks{blank, blank, blank, blank, blank, true};
        QTest::newRow("all empty") << Form{} << false;
        QTest::newRow("all blanks") << blanks << false;
        QTest::newRow("all blanks, expansion off")
            << Form{blank, blank, blank, blank, blank, false} << false;
        // One character in any one field is enough, wherever it sits.
        const std::pair<const char *, QString Form::*> fields[] = {
            {"general", &Form::general}, {"title", &Form::title}, {"author", &Form::author},
            {"series", &Form::series},   {"tag", &Form::tag},
        };
        // Each row starts from the all-blank form and changes one member through its pointer. The
        // "title" row, for example, has "  x " as title and " \t " in the other four texts.
        for (const auto &[name, field] : fields) {
            Form one = blanks;
            one.*field = QStringLiteral("  x ");
            QTest::newRow(name) << one << true;
        }
    }
    void emptyFormIsRefused()
    {
        QFETCH(Form, form);
        QFETCH(bool, accepted);
        auto dialog = dialogWithLists();
        DialogCapture capture;
        dialog->open();
        fill(*dialog, form);
        searchButton(*dialog)->click();

        // Rejected is 0, the value open() has already set, so the result alone cannot tell a
        // refusal from a dialog that was closed. The visibility check below does: a refused form
        // stays open.
        QCOMPARE(dialog->result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(dialog->isVisible(), !accepted);
        QCOMPARE(dialog->params(), request(form)); // the fields as they were
        if (accepted) {
            QVERIFY(capture.seen.isEmpty());
            return;
        }
        QCOMPARE(capture.seen.size(), 1);
        const DialogCapture::Seen &box = capture.seen.first();
        QVERIFY(box.messageBox);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QStringLiteral("Search"));
        QCOMPARE(box.text, QStringLiteral("Fill at least one field."));
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(box.parent, dialog.get());
    }

    void enterSearchesLikeTheButton_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        const QString general = QStringLiteral("generalEdit");
        const QString tag = QStringLiteral("tagCombo");
        QTest::newRow("general, text") << general << "query" << QStringLiteral("dune") << true;
        QTest::newRow("general, blanks") << general << "query" << QStringLiteral("   ") << false;
        QTest::newRow("tag, text") << tag << "tag" << QStringLiteral("Fantasy") << true;
        QTest::newRow("tag, blanks") << tag << "tag" << QStringLiteral("   ") << false;
    }
    void enterSearchesLikeTheButton()
    {
        QFETCH(QString, field);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        auto dialog = dialogWithLists();
        DialogCapture capture;
        dialog->open();
        QWidget *target = dialog->findChild<QWidget *>(field);
        // In an editable combo the typing belongs to its inner line edit, so focus and keys go
        // there and not to the combo found by name.
        if (auto *combo = qobject_cast<QComboBox *>(target))
            target = combo->lineEdit();
        target->setFocus();
        QTest::keyClicks(target, typed);
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(dialog->result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(capture.seen.size(), accepted ? 0 : 1);
        // Holds for refused rows too: three typed blanks come back as three blanks, neither
        // trimmed nor cleared by the refusal.
        QCOMPARE(dialog->params().value(key).toString(), typed);
    }

    // The request a dialog builds, handed to a real store as the main window does.
    void searchesFindTheBooks_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<bool>("pickFromList"); // series and tag chosen from the loaded lists
        // Expected value of searchSeries(): true when the result lists series in place of books,
        // in which case "titles" holds series names.
        QTest::addColumn<bool>("seriesResult");
        QTest::addColumn<QStringList>("titles");
        const QString lotr1 = QStringLiteral("The Fellowship of the Ring");
        const QString lotr2 = QStringLiteral("The Two Towers");
        const QString lotr3 = QStringLiteral("The Return of the King");
        const QStringList dune{QStringLiteral("Dune"), QStringLiteral("Dune Messiah"),
                               QStringLiteral("Dune: Interlude")};
        const QString omens = QStringLiteral("Good Omens");

        QTest::newRow("title") << Form{.title = QStringLiteral("towers")} << false << false
                               << QStringList{lotr2};
        QTest::newRow("author") << Form{.author = QStringLiteral("Herbert")} << false << false << dune;
        QTest::newRow("second author") << Form{.author = QStringLiteral("Gaiman")} << false << false
                                       << QStringList{omens};
        QTest::newRow("series typed") << Form{.series = QStringLiteral("Lord")} << false << false
                                      << QStringList{lotr1, lotr2, lotr3};
        QTest::newRow("series from list") << Form{.series = QStringLiteral("Dune")} << true << false << dune;
        QTest::newRow("tag, expanded to series")
            << Form{.tag = QStringLiteral("Fantasy"), .expand = true} << true << true
            << QStringList{QStringLiteral("The Lord of the Rings")};
        QTest::newRow("tag, not expanded")
            << Form{.tag = QStringLiteral("Fantasy"), .expand = false} << true << false
            // Good Omens comes once per author.
            << QStringList{QStringLiteral("The Hobbit"), lotr1, lotr2, lotr3, omens, omens};
        // Expansion is on here by default, yet books are expected: with an author given as well,
        // the tag is not expanded to series.
        QTest::newRow("tag with author: books")
            << Form{.author = QStringLiteral("Pratchett"), .tag = QStringLiteral("Fantasy")} << false << false
            << QStringList{omens};
        QTest::newRow("free text") << Form{.general = QStringLiteral("policeman")} << false << false
                                   << QStringList{QStringLiteral("The Third Policeman")};
        QTest::newRow("free text finds an author")
            << Form{.general = QStringLiteral("hugo")} << false << false
            << QStringList{QStringLiteral("Les Misérables")};
        QTest::newRow("free text, author: prefix")
            << Form{.general = QStringLiteral("author:tolkien")} << false << false
            << QStringList{QStringLiteral("The Hobbit"), lotr1, lotr2, lotr3};
        QTest::newRow("free text, tag: prefix")
            << Form{.general = QStringLiteral("tag:irish")} << false << false
            << QStringList{QStringLiteral("The Third Policeman")};
        QTest::newRow("free text, not Latin")
            << Form{.general = QStringLiteral("村上")} << false << false
            << QStringList{QStringLiteral("ノルウェイの森")};
        // An empty result is no error: the search still has to be active, with no dbError emitted.
        QTest::newRow("nothing found") << Form{.title = QStringLiteral("no such title")} << false << false
                                       << QStringList{};
    }
    void searchesFindTheBooks()
    {
        QFETCH(Form, form);
        QFETCH(bool, pickFromList);
        QFETCH(bool, seriesResult);
        QFETCH(QStringList, titles);

        auto dialog = dialogWithLists();
        dialog->open();
        fill(*dialog, form);
        if (pickFromList) {
            // Picking comes after fill() because it has to move the index away from -1. An empty
            // name is skipped: in the row "tag, expanded to series" the series combo is left
            // alone, and "Fantasy", second in kFixtureTags, is set as index 1.
            for (auto [combo, name] : {std::pair(part<QComboBox>(*dialog, "seriesCombo"), form.series),
                                       std::pair(part<QComboBox>(*dialog, "tagCombo"), form.tag)}) {
                if (name.isEmpty())
                    continue;
                const int index = combo->findText(name);
                QVERIFY2(index >= 0, qPrintable(name));
                combo->setCurrentIndex(index);
            }
        }
        searchButton(*dialog)->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));

        auto store = storeOn(m_library->dir());
        // Connected before the search starts, so that an error raised during the load is counted.
        QSignalSpy errors(store.get(), &ShelvixStore::dbError);
        QVERIFY(loadAndWait(*store, [&] { store->runSearch(dialog->params()); }));
        QCOMPARE(errors.count(), 0);
        QVERIFY(store->searchActive());
        QCOMPARE(store->searchSeries(), seriesResult);
        // Both sides are sorted, so the order of the store's rows is not tested, only which titles
        // come and how often.
        QCOMPARE(sorted(modelTitles(*store)), sorted(titles));
    }

private:
    // Gives back a dialog that is loaded but not yet opened. Waiting for both counts to rise above
    // zero relies on the fixture having at least one series and one tag; with either list empty
    // this would wait the full 20 seconds and abort.
    std::unique_ptr<SearchDialog> dialogWithLists()
    {
        auto dialog = std::make_unique<SearchDialog>(localSettings(m_library->dir()), nullptr);
        auto *series = part<QComboBox>(*dialog, "seriesCombo");
        auto *tags = part<QComboBox>(*dialog, "tagCombo");
        // Typing only after the lists came: their arrival clears the combos.
        if (!QTest::qWaitFor([&] { return series->count() > 0 && tags->count() > 0; }, kWaitMs))
            qFatal("the search lists never arrived");
        return dialog;
    }

    // Members are destroyed in reverse order, so the library goes before the environment it was
    // created in.
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
};

QTEST_MAIN(SearchDialogTest)
#include "search_dialog_test.moc"
