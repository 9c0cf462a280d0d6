// The book details dialog with the real store on a copy of the fixture
// library: which fields it shows and where each value comes from, the cover,
// "Read on Kobo", the e-reader statuses that close it or not, and the copy
// progress with its stall note.

#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/format_size.h"
#include "library/book_info_dialog.h"
#include "support/fixture_library.h"
#include "support/shown_text.h"
#include "support/store_test_env.h"

namespace {

// The fixture's books the tests open.
constexpr qint64 kHobbit = 1;      // tags, publisher, ISBN, description; no series
constexpr qint64 kFellowship = 2;  // series #1, tags, publisher
constexpr qint64 kDune = 6;        // series #1, tags, ISBN
constexpr qint64 kInterlude = 8;   // series #1.5, tags
constexpr qint64 kNoCover = 12;    // nothing but title and author

const QString kReadText = QStringLiteral("📖 Read on Kobo");

using Edit = std::function<void(BookRecord &, DetailItem &)>;

// One report of the store during a copy; agedMs is how far the dialog's
// clock is moved on before it arrives.
struct Report
{
    // Compared with the title of the dialog's book; a report for another title must change
    // nothing.
    QString title;
    qint64 done = 0;
    qint64 total = 0;
    // Defaults to zero, so most rows can give just title, done and total.
    qint64 agedMs = 0;
};
using Reports = QList<Report>;

// The first child of type T for which pred holds.
template <typename T, typename Pred>
T *childWhere(QDialog &dialog, Pred pred)
{
    // The search goes through all levels of nesting. When nothing matches the result is null,
    // which callers use to test that a widget is absent.
    const QList<T *> children = dialog.findChildren<T *>();
    const auto it = std::find_if(children.begin(), children.end(), pred);
    return it == children.end() ? nullptr : *it;
}

// The cover has no name to search for, so it is recognised by its fixed size. Changing the frame
// in the dialog means changing it here too, or the cover is counted among the detail labels.
QLabel *coverOf(QDialog &dialog)
{
    return childWhere<QLabel>(dialog, [](const QLabel *label) {
        return label->minimumSize() == QSize(160, 240) && label->maximumSize() == QSize(160, 240);
    });
}

// Selectable text is the only mark that tells the description from the other labels, so making
// another label selectable would hide it from detailLabels.
bool isDescription(const QLabel *label)
{
    return label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
}

// The labels beside the cover, top to bottom, as "text [points, style]".
QStringList detailLabels(QDialog &dialog)
{
    auto *content = dialog.findChild<QScrollArea *>()->widget();
    const QLabel *cover = coverOf(dialog);
    QList<QLabel *> labels;
    for (QLabel *label : content->findChildren<QLabel *>()) {
        if (label != cover && !isDescription(label))
            labels << label;
    }
    // findChildren follows the object tree, not the screen, so the labels are sorted by their
    // height within the scrolled content. The positions are valid only after a layout, which is
    // why the callers show the dialog and wait for it first.
    std::sort(labels.begin(), labels.end(), [content](QLabel *a, QLabel *b) {
        return a->mapTo(content, QPoint()).y() < b->mapTo(content, QPoint()).y();
    });
    QStringList described;
    for (const QLabel *label : labels) {
        // A title without a style sheet gives "Dune #1 [14pt]", and an author gives "Frank Herbert
        // [11pt, color: gray]". Size and colour are thus compared together with the text.
        described << QStringLiteral("%1 [%2pt%3%4]")
                         .arg(label->text())
                         .arg(label->font().pointSize())
                         .arg(label->styleSheet().isEmpty() ? QString() : QStringLiteral(", "))
                         .arg(label->styleSheet());
        // No expected list contains this suffix, so a label that lost its word wrap fails the
        // comparison and names itself in the output.
        if (!label->wordWrap())
            described.last() += QStringLiteral(" no wrap");
    }
    return described;
}

QLabel *descriptionOf(QDialog &dialog)
{
    return childWhere<QLabel>(dialog, isDescription);
}

QPushButton *button(QDialog &dialog, const QString &text)
{
    return childWhere<QPushButton>(dialog, [&text](const QPushButton *b) { return b->text() == text; });
}

// The label beside the buttons: the only one outside the scroll area.
QLabel *statusOf(QDialog &dialog)
{
    // Relies on the scroll area's content holding all other labels; a second label outside it
    // could be returned instead.
    const QWidget *content = dialog.findChild<QScrollArea *>()->widget();
    return childWhere<QLabel>(dialog, [content](const QLabel *label) { return !content->isAncestorOf(label); });
}

QString barState(const QProgressBar *bar)
{
    // isHidden() is true only for a widget hidden itself, not for one whose parent is not on
    // screen. That makes the answer usable for dialogs that a test never shows.
    if (bar->isHidden())
        return QStringLiteral("hidden");
    // A range of 0 to 0 is how QProgressBar shows work of unknown length, so the value means
    // nothing here.
    if (bar->minimum() == 0 && bar->maximum() == 0)
        return QStringLiteral("busy");
    return QStringLiteral("%1 of %2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum());
}

// Runs exec() and hands the running dialog to `during` from its event loop;
// gives exec()'s result, or kStillOpen when `during` left the dialog open.
constexpr int kStillOpen = 42;

// The timer is started before exec() but can only fire once exec() runs its event loop, so
// `during` meets a dialog that is really open. kStillOpen differs from both Accepted (1) and
// Rejected (0), so a result of 42 shows that nothing in `during` closed the dialog.
int execWith(QDialog &dialog, const std::function<void()> &during)
{
    QTimer::singleShot(0, &dialog, [&dialog, during] {
        during();
        // When `during` has closed the dialog it is no longer visible, and a second done() would
        // replace the result under test.
        if (dialog.isVisible())
            dialog.done(kStillOpen);
    });
    return dialog.exec();
}

} // namespace

// QTest columns store their values through QMetaType, which needs these declarations at global
// scope. QList<Report> needs none of its own, since Qt derives it from Report.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Report)

class BookInfoDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Loads the library once and keeps copies of the rows and of five books' details. The tests
    // then build dialogs from these copies without waiting for the store again.
    void initTestCase()
    {
        m_env = std::make_unique<StoreTestEnv>();
        QVERIFY(m_env->isValid());
        m_library = std::make_unique<FixtureLibrary>();
        QVERIFY(m_library->isValid());
        m_store = storeOn(m_library->dir());

        QVERIFY(loadAndWait(*m_store, [this] { m_store->reload(); }));
        BookModel *model = m_store->model();
        for (int row = 0; row < model->rowCount(); ++row)
            m_rows.insert(model->idAt(row), model->bookAt(row));

        // The details arrive by signal, so each request is waited for before the next one is made.
        for (qint64 id : {kHobbit, kFellowship, kDune, kInterlude, kNoCover}) {
            QVERIFY2(m_rows.contains(id), qPrintable(QString::number(id)));
            bool arrived = false;
            const auto c = connect(m_store.get(), &ShelvixStore::detailReady, this,
                                   [&](const DetailItem &d) {
                                       m_details.insert(d.id, d);
                                       arrived = true;
                                   });
            m_store->requestDetail(id);
            // The slot writes to the local `arrived`, so the connection must be cut before this
            // pass of the loop ends. It is cut before the check too, because a failing QVERIFY2
            // returns at once.
            const bool ok = QTest::qWaitFor([&] { return arrived; }, 20000);
            disconnect(c);
            // Any detailReady sets `arrived`, even one for another book. A missing entry gives a
            // default item, so comparing the id catches both cases.
            QVERIFY2(ok && m_details.value(id).id == id, qPrintable(QString::number(id)));
        }
    }

    // Lets tasks still running on the global pool finish before the test object, and the store
    // with it, is destroyed.
    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }

    void showsTheFieldsTheDetailsHave_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("description");

        // The labels are listed as they appear from top to bottom: title, author, series, tags,
        // publisher, ISBN. A series number is added to the title, while the series name has a line
        // of its own.
        QTest::newRow("tags, publisher, ISBN and description")
            << kHobbit
            << QStringList{"The Hobbit [14pt]", "J. R. R. Tolkien [11pt, color: gray]",
                           "Fantasy, Classic [10pt, color: gray]", "Allen & Unwin [10pt, color: gray]",
                           "ISBN 9780261102217 [10pt, color: gray]"}
            << true;
        QTest::newRow("series and publisher")
            << kFellowship
            << QStringList{"The Fellowship of the Ring #1 [14pt]",
                           "J. R. R. Tolkien [11pt, color: gray]",
                           "The Lord of the Rings [10pt, color: gray]", "Fantasy [10pt, color: gray]",
                           "Allen & Unwin [10pt, color: gray]"}
            << false;
        QTest::newRow("series and ISBN")
            << kDune
            << QStringList{"Dune #1 [14pt]", "Frank Herbert [11pt, color: gray]",
                           "Dune [10pt, color: gray]", "Science Fiction [10pt, color: gray]",
                           "ISBN 9780441013593 [10pt, color: gray]"}
            << false;
        // Whole numbers appear without decimals, as in "#1", but 1.5 must keep its fraction.
        QTest::newRow("fractional series number")
            << kInterlude
            << QStringList{"Dune: Interlude #1.5 [14pt]", "Frank Herbert [11pt, color: gray]",
                           "Dune [10pt, color: gray]", "Science Fiction [10pt, color: gray]"}
            << false;
        QTest::newRow("nothing but title and author")
            << kNoCover
            << QStringList{"A Book Without A Cover [14pt]", "Anne Nobody [11pt, color: gray]"}
            << false;
    }

    void showsTheFieldsTheDetailsHave()
    {
        QFETCH(qint64, id);
        QFETCH(QStringList, labels);
        QFETCH(bool, description);

        const DetailItem detail = m_details.value(id);
        BookInfoDialog dialog(m_rows.value(id), detail, m_store.get(), nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Book Details"));
        QCOMPARE(detailLabels(dialog), labels);

        QLabel *cover = coverOf(dialog);
        QVERIFY(cover);
        // setCover() has not been called yet, so this is the state the dialog opens with.
        QCOMPARE(cover->text(), QStringLiteral("No cover"));
        QCOMPARE(cover->alignment(), Qt::AlignCenter);
        QCOMPARE(cover->size(), QSize(160, 240));

        QLabel *about = descriptionOf(dialog);
        QCOMPARE(about != nullptr, description);
        if (about) {
            // Guards the comparison that follows, which two empty texts would pass as well.
            QVERIFY(!detail.comments.isEmpty());
            QCOMPARE(about->text(), detail.comments);
            QCOMPARE(about->textFormat(), Qt::AutoText);
            QVERIFY(about->wordWrap());
            // Both points are mapped to the dialog, as the two labels may have different parents.
            // The description must begin at or below the cover's lower edge.
            QVERIFY(about->mapTo(&dialog, QPoint()).y()
                    >= cover->mapTo(&dialog, QPoint(0, cover->height())).y());
        }

        // Nothing else: no empty label waits for a missing field.
        const int expected = labels.size() + 2 + (description ? 1 : 0);
        // The 2 stands for the cover and the status line. For The Hobbit that makes 5 + 2 + 1 = 8
        // labels.
        QCOMPARE(dialog.findChildren<QLabel *>().size(), expected);
        QCOMPARE(statusOf(dialog)->text(), QString());
        QVERIFY(dialog.findChild<QProgressBar *>()->isHidden());
    }

    // What the details leave empty is taken from the row that was clicked,
    // and only that.
    void fillsEmptyDetailsFromTheRow_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QStringList>("labels");

        // What the unedited book shows. Rows that expect it prove that an edit made no visible
        // difference.
        const QStringList asLoaded{"Dune: Interlude #1.5 [14pt]", "Frank Herbert [11pt, color: gray]",
                                   "Dune [10pt, color: gray]", "Science Fiction [10pt, color: gray]"};

        // The row holds the same title, so falling back to it brings back the same labels.
        QTest::newRow("no title") << Edit([](BookRecord &, DetailItem &d) { d.title.clear(); })
                                  << asLoaded;
        // The list's rows carry the author in sorting form.
        QTest::newRow("no author") << Edit([](BookRecord &, DetailItem &d) { d.author.clear(); })
                                   << QStringList{"Dune: Interlude #1.5 [14pt]",
                                                  "Herbert, Frank [11pt, color: gray]",
                                                  "Dune [10pt, color: gray]",
                                                  "Science Fiction [10pt, color: gray]"};
        // The row's number goes with the row's series, whatever the details' number.
        QTest::newRow("no series") << Edit([](BookRecord &, DetailItem &d) {
            d.series.clear();
            d.seriesIndex = 7;
        }) << asLoaded;
        // Changes every field the row could supply; none of them may appear while the details have
        // their own.
        QTest::newRow("details over the row") << Edit([](BookRecord &r, DetailItem &) {
            r.title = QStringLiteral("Row title");
            r.author = QStringLiteral("Row author");
            r.series = QStringLiteral("Row series");
            r.seriesIndex = 9;
        }) << asLoaded;
        // The index stays in both records, yet no number may follow the title once neither has a
        // series name.
        QTest::newRow("neither has a series") << Edit([](BookRecord &r, DetailItem &d) {
            r.series.clear();
            d.series.clear();
        }) << QStringList{"Dune: Interlude [14pt]", "Frank Herbert [11pt, color: gray]",
                          "Science Fiction [10pt, color: gray]"};
        QTest::newRow("row without series, details with") << Edit([](BookRecord &r, DetailItem &) {
            r.series.clear();
            r.seriesIndex = 0;
        }) << asLoaded;
    }

    void fillsEmptyDetailsFromTheRow()
    {
        QFETCH(Edit, edit);
        QFETCH(QStringList, labels);

        // The edits work on copies, so the cached records stay unchanged for the later rows and
        // tests.
        BookRecord row = m_rows.value(kInterlude);
        DetailItem detail = m_details.value(kInterlude);
        edit(row, detail);
        BookInfoDialog dialog(row, detail, m_store.get(), nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(detailLabels(dialog), labels);
    }

    // Titles, names and tags come from the library as typed; only the
    // description is Calibre's HTML.
    void fieldsShowAsTyped()
    {
        BookRecord row = m_rows.value(kHobbit);
        DetailItem detail = m_details.value(kHobbit);
        // Each plain field gets markup of its own. A label that treated its text as HTML would
        // lose the tags from what it shows and fail below, and the odd one out tells which field
        // it was.
        detail.title = QStringLiteral("<b>Title</b>");
        detail.author = QStringLiteral("<i>Author</i> & Co");
        detail.series = QStringLiteral("<u>Series</u>");
        detail.seriesIndex = 2;
        detail.tags = QStringLiteral("<h1>Tag</h1>");
        detail.publisher = QStringLiteral("<s>Publisher</s>");
        detail.isbn = QStringLiteral("<br>978");
        detail.comments = QStringLiteral("<p>A <b>bold</b> description</p>");
        BookInfoDialog dialog(row, detail, m_store.get(), nullptr);

        QStringList shown;
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            // The cover and the status line are left out, which leaves the six plain fields and
            // the description.
            if (label != coverOf(dialog) && label != statusOf(dialog))
                shown << shownText(label);
        }
        QStringList typed{QStringLiteral("<b>Title</b> #2"), QStringLiteral("<i>Author</i> & Co"),
                          QStringLiteral("<u>Series</u>"), QStringLiteral("<h1>Tag</h1>"),
                          QStringLiteral("<s>Publisher</s>"), QStringLiteral("ISBN <br>978"),
                          QStringLiteral("A bold description")};
        // The dialog is never shown, so there are no positions to sort by. Sorted lists ignore the
        // order but still catch a missing, extra or doubled label.
        shown.sort();
        typed.sort();
        QCOMPARE(shown, typed);
    }

    // A status longer than the room beside the buttons neither widens the
    // dialog nor is lost: it wraps, shows as typed, and the tool tip holds
    // it whole (also a word too long for any line).
    void aLongStatusKeepsTheWidth_data()
    {
        QTest::addColumn<QString>("status");
        // False when a single word is wider than the line: word wrap cannot break it, so the
        // height checks are skipped and only text, tool tip and dialog size count.
        QTest::addColumn<bool>("wrapsWhole");

        QTest::newRow("a long sentence")
            << QStringLiteral("Kobo failed: ") + QStringLiteral("the reader answered something long. ").repeated(8)
            << true;
        QTest::newRow("markup")
            << QStringLiteral("Kobo failed: <b>x</b> is not a book, ") + QStringLiteral("<i>and</i> nor is this. ").repeated(6)
            << true;
        QTest::newRow("a path longer than the room")
            << QStringLiteral("Kobo failed: remove the entry from /home/") + QStringLiteral("a-long-user-name/").repeated(12)
                   + QStringLiteral("kobo_host_keys.json, then try again.")
            << false;
    }

    void aLongStatusKeepsTheWidth()
    {
        QFETCH(QString, status);
        QFETCH(bool, wrapsWhole);

        BookInfoDialog dialog(m_rows.value(kHobbit), m_details.value(kHobbit), m_store.get(), nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize before = dialog.size();
        QLabel *line = statusOf(dialog);
        // Emitted directly on the store, as a failed e-reader status, so the dialog takes its
        // usual path without any reader being involved.
        Q_EMIT m_store->statusChanged(status, true, false);
        // Let the layout take the new text in.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Handles what the new layout itself has posted, such as resizes, so that the sizes read
        // below are final.
        QCoreApplication::processEvents();

        QCOMPARE(dialog.size(), before);
        // An unchanged size alone is not enough: a larger minimum would widen the dialog at its
        // next layout.
        QVERIFY(dialog.minimumSizeHint().width() <= before.width());
        QVERIFY(line->geometry().right() < dialog.width());
        QCOMPARE(shownText(line), status);
        QCOMPARE(shownToolTip(line).simplified(), status.simplified()); // a tool tip wraps at its own width
        if (wrapsWhole) {
            // heightForWidth() is the height the wrapped text needs at the present width; a lower
            // label would cut off its last lines.
            QVERIFY2(line->height() >= line->heightForWidth(line->width()),
                     qPrintable(QStringLiteral("%1 px for %2 px of text").arg(line->height()).arg(line->heightForWidth(line->width()))));
            // Makes sure that the sample really needs several lines, since a short one would pass
            // the check above without proving anything.
            QVERIFY(line->heightForWidth(line->width()) > line->fontMetrics().height() * 2); // more than one line
        }
    }

    void scalesTheCoverIntoItsFrame_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("shown");

        // The picture keeps its proportions and the tighter side decides. 320x240 is halved to
        // 160x120, 100x300 is scaled by min(1.6, 0.8) = 0.8 to 80x240, and 40x60 grows fourfold to
        // fill the frame.
        QTest::newRow("landscape") << QSize(320, 240) << QSize(160, 120);
        QTest::newRow("portrait") << QSize(100, 300) << QSize(80, 240);
        QTest::newRow("small, scaled up") << QSize(40, 60) << QSize(160, 240);
        QTest::newRow("null pixmap") << QSize() << QSize();
    }

    void scalesTheCoverIntoItsFrame()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, shown);

        BookInfoDialog dialog(m_rows.value(kDune), m_details.value(kDune), m_store.get(), nullptr);
        QPixmap pixmap;
        // A default QSize is invalid, which leaves the pixmap null for the last row.
        if (source.isValid()) {
            pixmap = QPixmap(source);
            // A new QPixmap has undefined content; the fill gives the pixel check below a known
            // colour.
            pixmap.fill(Qt::darkBlue);
        }
        dialog.setCover(pixmap);

        QLabel *cover = coverOf(dialog);
        QVERIFY(cover);
        // The frame must not shrink to a smaller picture or grow with a larger one, and coverOf()
        // depends on that as well.
        QCOMPARE(cover->size(), QSize(160, 240));
        if (shown.isValid()) {
            QCOMPARE(cover->pixmap().size(), shown);
            QCOMPARE(cover->pixmap().toImage().pixelColor(shown.width() / 2, shown.height() / 2),
                     QColor(Qt::darkBlue));
        } else {
            QVERIFY(cover->pixmap().isNull());
            QCOMPARE(cover->text(), QStringLiteral("No cover"));
        }
    }

    // With no e-reader set up the store answers every request with one
    // failed e-reader status: it shows in orange and the dialog stays open for
    // another try.
    void readOnKoboAsksTheStoreEachTime_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("click") << false;
        QTest::newRow("Enter, the default button") << true;
    }

    void readOnKoboAsksTheStoreEachTime()
    {
        QFETCH(bool, byEnter);

        BookInfoDialog dialog(m_rows.value(kHobbit), m_details.value(kHobbit), m_store.get(), nullptr);
        QPushButton *read = button(dialog, kReadText);
        QVERIFY(read);
        QCOMPARE(read->toolTip(), QStringLiteral("Opens this book on the Kobo via KOReader"));
        QVERIFY(read->isDefault());
        dialog.show();
        // Key presses and focus need an active window, not merely a visible one.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Enter where no button has the focus, so only the default button can take it.
        QWidget *details = dialog.findChild<QScrollArea *>();
        details->setFocus();
        QCOMPARE(QApplication::focusWidget(), details);

        QSignalSpy statuses(m_store.get(), &ShelvixStore::statusChanged);
        // The second round shows that a failure leaves the button usable and the dialog still
        // listening.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (byEnter)
                QTest::keyClick(details, Qt::Key_Return);
            else
                read->click();
            // Comparing with the attempt number demands one status for each request. The wait
            // allows for an answer that does not come at once.
            QTRY_COMPARE_WITH_TIMEOUT(statuses.count(), attempt, 20000);
            const QList<QVariant> status = statuses.last();
            // The signal carries the text, whether it concerns the e-reader, and whether it
            // succeeded, in this order.
            QVERIFY(status.at(1).toBool());
            QVERIFY(!status.at(2).toBool());
            QCOMPARE(status.at(0).toString(), QStringLiteral("Kobo IP not set — enter it in Settings → Kobo"));
            QCOMPARE(statusOf(dialog)->text(), status.at(0).toString());
            QCOMPARE(statusOf(dialog)->styleSheet(), QStringLiteral("color: orange"));
            QVERIFY(dialog.isVisible());
            QVERIFY(read->isEnabled());
        }
    }

    void eReaderStatuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kobo");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("result");

        const int open = kStillOpen;
        QTest::newRow("failure") << "Kobo failed: no route to host" << true << false
                                 << "Kobo failed: no route to host" << "color: orange" << open;
        // Every line feed turns into a blank and nothing is trimmed, so the one at the end stays
        // as a trailing blank.
        QTest::newRow("line feeds") << "Kobo failed: ssh\nexit 255\n" << true << false
                                    << "Kobo failed: ssh exit 255 " << "color: orange" << open;
        // Statuses that do not concern the e-reader leave the line empty and unstyled, and the
        // next row shows that even a successful one does not close the dialog.
        QTest::newRow("library status") << "14 books" << false << false << "" << "" << open;
        QTest::newRow("library status marked ok") << "Loaded" << false << true << "" << "" << open;
        QTest::newRow("book opened") << "Opened on Kobo: The Hobbit" << true << true
                                     << "Opened on Kobo: The Hobbit" << "color: green"
                                     << int(QDialog::Accepted);
        QTest::newRow("stacking fix installed") << "Stacking fix installed" << true << true
                                                << "Stacking fix installed" << "color: green"
                                                << int(QDialog::Accepted);
    }

    // Sent while exec() runs, as the store does.
    void eReaderStatuses()
    {
        QFETCH(QString, text);
        QFETCH(bool, kobo);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        QFETCH(QString, style);
        QFETCH(int, result);

        BookInfoDialog dialog(m_rows.value(kHobbit), m_details.value(kHobbit), m_store.get(), nullptr);
        const int got = execWith(dialog, [&] { Q_EMIT m_store->statusChanged(text, kobo, ok); });
        QCOMPARE(got, result);
        // The dialog lives on the stack and outlasts exec(), so its labels can still be read after
        // it has closed.
        QCOMPARE(statusOf(dialog)->text(), shown);
        QCOMPARE(statusOf(dialog)->styleSheet(), style);
    }

    // The outcome that follows a success status still reaches the dialog
    // before exec() returns.
    void aSuccessClosesAndItsOutcomeStillArrives()
    {
        const BookRecord row = m_rows.value(kHobbit);
        BookInfoDialog dialog(row, m_details.value(kHobbit), m_store.get(), nullptr);
        auto *bar = dialog.findChild<QProgressBar *>();
        QString barDuring;
        // All the signals are sent in one go from inside exec(). The success status ends the
        // dialog, but exec() returns only after this function has, so the outcome still finds a
        // connected dialog.
        const int got = execWith(dialog, [&] {
            Q_EMIT m_store->koboProgress(row.title, 512, 1024);
            barDuring = barState(bar);
            Q_EMIT m_store->statusChanged(QStringLiteral("Opened on Kobo: The Hobbit"), true, true);
            Q_EMIT m_store->koboOutcome(KoboOutcome::fromReply(QJsonObject{{"status", "opened"}}));
        });
        QCOMPARE(got, int(QDialog::Accepted));
        QCOMPARE(barDuring, QStringLiteral("500 of 0..1000"));
        // Closing a dialog does not mark its children as hidden, so this state means that the bar
        // itself was hidden.
        QCOMPARE(barState(bar), QStringLiteral("hidden"));
        QCOMPARE(statusOf(dialog)->text(), QStringLiteral("Opened on Kobo: The Hobbit"));
    }

    void closingByHand_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<int>("result");
        // The Close button counts as accepting and Escape as rejecting. A result of 42 would mean
        // that the input did not close the dialog at all.
        QTest::newRow("Close") << false << int(QDialog::Accepted);
        QTest::newRow("Escape") << true << int(QDialog::Rejected);
    }

    void closingByHand()
    {
        QFETCH(bool, escape);
        QFETCH(int, result);

        BookInfoDialog dialog(m_rows.value(kHobbit), m_details.value(kHobbit), m_store.get(), nullptr);
        const int got = execWith(dialog, [&] {
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                button(dialog, QStringLiteral("Close"))->click();
        });
        QCOMPARE(got, result);
    }

    void copyProgress_data()
    {
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bar");

        const QString t = QStringLiteral("The Hobbit");
        // The same text that copyProgress() sends as a status first; rows that expect it show that
        // no report replaced it.
        const QString before = QStringLiteral("Syncing “The Hobbit” to Kobo…");
        const QString stalled = QStringLiteral(" (stalled — leave it or force-quit; retry resumes)");

        // The bar counts in thousandths, rounded down: 524288 * 1000 / 3145728 = 166.67 gives 166.
        QTest::newRow("half a MiB of three") << Reports{{t, 524288, 3145728}}
                                             << "Syncing — 512 KB of 3.0 MB" << "166 of 0..1000";
        // Sizes below 1 KB are shown as 1 KB, so the text reads as complete while the bar still
        // stands at 0.
        QTest::newRow("nothing of 512 bytes") << Reports{{t, 0, 512}} << "Syncing — 1 KB of 1 KB"
                                              << "0 of 0..1000";
        QTest::newRow("size not known yet") << Reports{{t, 100, 0}} << before << "busy";
        QTest::newRow("negative size") << Reports{{t, 100, -1}} << before << "busy";
        // Without a total the bar turns busy, but the text keeps the last count that was known.
        QTest::newRow("size lost while counting")
            << Reports{{t, 524288, 3145728}, {t, 600000, 0}} << "Syncing — 512 KB of 3.0 MB" << "busy";
        // One byte over 1 MiB switches the text to MB, and the bar gets 1048577 * 1000 / 5242880,
        // rounded down to 200.
        QTest::newRow("busy, then counting") << Reports{{t, 0, 0}, {t, 1048577, 5242880}}
                                             << "Syncing — 1.0 MB of 5.0 MB" << "200 of 0..1000";
        QTest::newRow("another book") << Reports{{"Dune", 524288, 3145728}} << before << "hidden";
        // Titles are compared exactly, including upper and lower case.
        QTest::newRow("title in other case") << Reports{{"the hobbit", 524288, 3145728}} << before
                                             << "hidden";
        QTest::newRow("another book after this one")
            << Reports{{t, 524288, 3145728}, {"Dune", 0, 0}} << "Syncing — 512 KB of 3.0 MB"
            << "166 of 0..1000";

        // The stall note: the same count again after more than 15 s.
        QTest::newRow("stalled") << Reports{{t, 524288, 3145728}, {t, 524288, 3145728, 16000}}
                                 << "Syncing — 512 KB of 3.0 MB" + stalled << "166 of 0..1000";
        // A count of zero can stall too, so "nothing copied yet" must not be taken for "no earlier
        // report".
        QTest::newRow("stalled at the start") << Reports{{t, 0, 512}, {t, 0, 512, 16000}}
                                              << "Syncing — 1 KB of 1 KB" + stalled << "0 of 0..1000";
        QTest::newRow("not yet stalled") << Reports{{t, 524288, 3145728}, {t, 524288, 3145728, 14000}}
                                         << "Syncing — 512 KB of 3.0 MB" << "166 of 0..1000";
        // The repeated report after 8 s must not restart the wait: 8 + 8 = 16 s is past the limit.
        QTest::newRow("waits add up") << Reports{{t, 524288, 3145728}, {t, 524288, 3145728, 8000},
                                                 {t, 524288, 3145728, 8000}}
                                      << "Syncing — 512 KB of 3.0 MB" + stalled << "166 of 0..1000";
        // Once done equals total no more bytes can come, so an unchanged count is expected.
        QTest::newRow("complete is no stall") << Reports{{t, 3145728, 3145728}, {t, 3145728, 3145728, 16000}}
                                              << "Syncing — 3.0 MB of 3.0 MB" << "1000 of 0..1000";
        QTest::newRow("moving again clears it")
            << Reports{{t, 524288, 3145728}, {t, 524288, 3145728, 16000}, {t, 1048576, 3145728}}
            << "Syncing — 1024 KB of 3.0 MB" << "333 of 0..1000";
        // The count changes after 16 s, which restarts the wait; the 14 s that follow stay below
        // the limit.
        QTest::newRow("a new count restarts the wait")
            << Reports{{t, 524288, 3145728, 0}, {t, 1048576, 3145728, 16000}, {t, 1048576, 3145728, 14000}}
            << "Syncing — 1024 KB of 3.0 MB" << "333 of 0..1000";
        // A report without a total changes only the bar, so the text stays as it was, note
        // included.
        QTest::newRow("busy reports keep the note")
            << Reports{{t, 524288, 3145728}, {t, 524288, 3145728, 16000}, {t, 524288, 0}}
            << "Syncing — 512 KB of 3.0 MB" + stalled << "busy";
    }

    void copyProgress()
    {
        QFETCH(Reports, reports);
        QFETCH(QString, text);
        QFETCH(QString, bar);

        BookInfoDialog dialog(m_rows.value(kHobbit), m_details.value(kHobbit), m_store.get(), nullptr);
        // Sets the text and the orange style that the reports then work on. They may replace the
        // text but must leave the style alone.
        Q_EMIT m_store->statusChanged(QStringLiteral("Syncing “The Hobbit” to Kobo…"), true, false);
        for (const Report &r : reports) {
            // The clock moves before the report is sent, so agedMs is the time since the previous
            // one. This tests the wait without any real delay.
            dialog.advanceProgressClockForTest(r.agedMs);
            Q_EMIT m_store->koboProgress(r.title, r.done, r.total);
        }
        QCOMPARE(statusOf(dialog)->text(), text);
        QCOMPARE(statusOf(dialog)->styleSheet(), QStringLiteral("color: orange"));
        QCOMPARE(barState(dialog.findChild<QProgressBar *>()), bar);
    }

    void anOutcomeEndsTheCopy_data()
    {
        QTest::addColumn<QJsonObject>("outcome");
        QTest::newRow("opened") << QJsonObject{{"status", "opened"}};
        QTest::newRow("failed") << QJsonObject{{"status", "failed"}, {"message", "disk full"}};
        // A reply without a status must end the copy as well, or the bar would stay on screen.
        QTest::newRow("empty") << QJsonObject();
    }

    void anOutcomeEndsTheCopy()
    {
        QFETCH(QJsonObject, outcome);

        const QString title = m_rows.value(kHobbit).title;
        BookInfoDialog dialog(m_rows.value(kHobbit), m_details.value(kHobbit), m_store.get(), nullptr);
        auto *bar = dialog.findChild<QProgressBar *>();
        Q_EMIT m_store->koboProgress(title, 524288, 3145728);
        dialog.advanceProgressClockForTest(16000);
        Q_EMIT m_store->koboOutcome(KoboOutcome::fromReply(outcome));
        QCOMPARE(barState(bar), QStringLiteral("hidden"));
        // The outcome hides the bar but leaves the last count in the text; replacing that is left
        // to a status.
        QCOMPARE(statusOf(dialog)->text(), QStringLiteral("Syncing — 512 KB of 3.0 MB"));

        // The next copy starts afresh: the same count is new again, with no stall behind it.
        dialog.advanceProgressClockForTest(16000);
        // In all 32 s have passed since this count was first reported. If the outcome had not
        // cleared the remembered count, the stall note would appear here.
        Q_EMIT m_store->koboProgress(title, 524288, 3145728);
        QCOMPARE(statusOf(dialog)->text(), QStringLiteral("Syncing — 512 KB of 3.0 MB"));
        QCOMPARE(barState(bar), QStringLiteral("166 of 0..1000"));
        // Another 16 s with the same count, now within the new copy, shows that the stall check
        // works again after the restart.
        dialog.advanceProgressClockForTest(16000);
        Q_EMIT m_store->koboProgress(title, 524288, 3145728);
        QVERIFY(statusOf(dialog)->text().contains(QStringLiteral("(stalled")));
    }

    void formatsSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");

        // Up to and including 1 MiB the size is in whole KB, rounded down but at least 1: 2047 /
        // 1024 gives 1. Zero and negative sizes also give 1 KB.
        QTest::newRow("nothing") << qint64(0) << "1 KB";
        QTest::newRow("negative") << qint64(-5000) << "1 KB";
        QTest::newRow("under a KiB") << qint64(1023) << "1 KB";
        QTest::newRow("just under 2 KiB") << qint64(2047) << "1 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1024 KB";
        QTest::newRow("a byte over one MiB") << qint64(1048577) << "1.0 MB";
        // 2055209 / 1048576 is just over 1.96, so rounding gives 2.0 where cutting off would give
        // 1.9.
        QTest::newRow("rounds to one decimal") << qint64(2055209) << "2.0 MB";
        QTest::newRow("five MiB") << qint64(5242880) << "5.0 MB";
        // 5 GiB does not fit in 32 bits, so a narrower type on the way would give a wrong number.
        // MB is kept as the unit at this size too.
        QTest::newRow("beyond 32 bits") << qint64(5) * 1024 * 1048576 << "5120.0 MB";
    }

    void formatsSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatSize(bytes), text);
    }

private:
    // Members are destroyed in reverse order, so the store goes before the library it reads and
    // the environment set up first goes last.
    std::unique_ptr<StoreTestEnv> m_env;
    std::unique_ptr<FixtureLibrary> m_library;
    std::unique_ptr<ShelvixStore> m_store;
    // Both maps are keyed by book id and filled in initTestCase(); the tests take values from them
    // and change only their own copies.
    QHash<qint64, BookRecord> m_rows;
    QHash<qint64, DetailItem> m_details;
};

// The dialog and its widgets need a full application object with a GUI, which this macro creates.
QTEST_MAIN(BookInfoDialogTest)
#include "book_info_dialog_test.moc"
