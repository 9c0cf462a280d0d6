/*
 * Builds the whole dialog in the constructor from a clicked row and its details, then lets three
 * store signals drive the lower strip. onRead hands the book to the store and returns; what
 * follows arrives as statuses, progress reports and an outcome. Statuses and progress share one
 * label through showStatus, so the newest text replaces the last. A good e-reader status closes
 * the dialog, while the outcome hides the bar and resets the stall clock that onKoboProgress
 * keeps.
 */
#include "library/book_info_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/format_size.h"
#include "app/plain_text.h"
#include "library/item_painting.h"
#include "store/shelvix_store.h"

namespace {

constexpr int kCoverWidth = 160;
constexpr int kCoverHeight = 240;
// In milliseconds. A copy counts as stalled once its byte count has stood still for longer than
// this; exactly 15000 is not yet a stall.
constexpr qint64 kStallMs = 15000;

// Changes a copy of the widget's own font, so family and weight stay as they were.
void setPointSize(QWidget *widget, int pointSize)
{
    QFont font = widget->font();
    font.setPointSize(pointSize);
    widget->setFont(font);
}

} // namespace

BookInfoDialog::BookInfoDialog(const BookRecord &book, const DetailItem &detail, ShelvixStore *store,
                               QWidget *parent)
    : QDialog(parent), m_book(book), m_store(store)
{
    // The details may come back thinner than the row that was clicked.
    const QString title = detail.title.isEmpty() ? m_book.title : detail.title;
    const QString author = detail.author.isEmpty() ? m_book.author : detail.author;
    // Series name and number come from the same source, chosen by whether the details name a
    // series. With details "A", 2 and a row "B", 5 the title gets #2; picking each value
    // separately could pair "A" with 5.
    const bool detailSeries = !detail.series.isEmpty();
    const QString series = detailSeries ? detail.series : m_book.series;
    const double seriesIndex = detailSeries ? detail.seriesIndex : m_book.seriesIndex;

    setWindowTitle(QStringLiteral("Book Details"));
    resize(620, 560);

    auto *layout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea;
    // Lets the content follow the width of the viewport, so the wrapping labels break their lines
    // there instead of keeping a width of their own.
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);

    auto *top = new QHBoxLayout;
    m_coverLabel = new QLabel(QStringLiteral("No cover"));
    // The fixed size holds the place of the cover, so the text column does not move when setCover
    // swaps the words for a picture.
    m_coverLabel->setFixedSize(kCoverWidth, kCoverHeight);
    m_coverLabel->setAlignment(Qt::AlignCenter);
    top->addWidget(m_coverLabel);

    auto *column = new QVBoxLayout;
    auto *titleLabel = new QLabel(seriesLabel(title, series, seriesIndex));
    titleLabel->setTextFormat(Qt::PlainText);
    setPointSize(titleLabel, 14);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    addLabel(column, author, 11, true);
    if (!series.isEmpty())
        addLabel(column, series, 10, true);
    if (!detail.tags.isEmpty())
        addLabel(column, detail.tags, 10, true);
    if (!detail.publisher.isEmpty())
        addLabel(column, detail.publisher, 10, true);
    if (!detail.isbn.isEmpty())
        addLabel(column, QStringLiteral("ISBN %1").arg(detail.isbn), 10, true);
    // Takes up the spare height, which keeps the labels at the top beside the cover when there are
    // few of them.
    column->addStretch();
    top->addLayout(column);
    contentLayout->addLayout(top);

    // Calibre keeps the description as HTML: the one label that renders it.
    if (!detail.comments.isEmpty()) {
        auto *description = new QLabel(detail.comments);
        description->setWordWrap(true);
        description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        contentLayout->addWidget(description);
    }
    // The content already has its layout and labels here. A layout added after setWidget would
    // leave the content unsized and invisible unless it were shown by hand.
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    auto *read = new QPushButton(QStringLiteral("📖 Read on Kobo"));
    read->setDefault(true);
    read->setToolTip(QStringLiteral("Opens this book on the Kobo via KOReader"));
    connect(read, &QPushButton::clicked, this, &BookInfoDialog::onRead);
    buttons->addWidget(read);
    auto *close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    // A long status (a reader error naming a file) wraps within the width the
    // buttons leave; it never widens the dialog. The tool tip holds the whole
    // text also when one word is wider than the room.
    m_statusLabel = new QLabel;
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    buttons->addWidget(m_statusLabel, 1);
    m_progressBar = new QProgressBar;
    m_progressBar->setFixedWidth(140);
    m_progressBar->setTextVisible(false);
    m_progressBar->hide();
    buttons->addWidget(m_progressBar);
    layout->addLayout(buttons);

    // Direct connections run the slots inside the store's emit, on the emitting thread. The slots
    // touch widgets, so these signals have to be emitted on the GUI thread, and accept() may run
    // before the emit returns.
    connect(m_store, &ShelvixStore::statusChanged, this, &BookInfoDialog::onKoboStatus,
            Qt::DirectConnection);
    connect(m_store, &ShelvixStore::koboProgress, this, &BookInfoDialog::onKoboProgress,
            Qt::DirectConnection);
    connect(m_store, &ShelvixStore::koboOutcome, this, &BookInfoDialog::onKoboOutcome,
            Qt::DirectConnection);
}

// Plain text format shows markup in a book's metadata as typed. The label is created without a
// parent and gets one when the column becomes part of the content widget's layout.
QLabel *BookInfoDialog::addLabel(QVBoxLayout *column, const QString &text, int pointSize, bool gray)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setPointSize(label, pointSize);
    if (gray)
        label->setStyleSheet(QStringLiteral("color: gray"));
    column->addWidget(label);
    return label;
}

void BookInfoDialog::setCover(const QPixmap &pixmap)
{
    if (pixmap.isNull())
        return;
    // Fits the picture inside 160 x 240 without distorting it: a 600 x 800 cover becomes 160 x
    // 213, and the label's alignment centres it in the remaining height.
    m_coverLabel->setPixmap(pixmap.scaled(kCoverWidth, kCoverHeight, Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation));
}

void BookInfoDialog::onRead()
{
    // The row's values, not the details': the e-reader lookup matches what the list showed.
    m_store->openOnKobo(m_book.id, m_book.title, m_book.author);
}

void BookInfoDialog::onKoboStatus(const QString &text, bool kobo, bool ok)
{
    // Library statuses belong to the main window's status line.
    if (!kobo)
        return;
    QString line = text;
    // Keeps a message of several lines as one running text; the label still wraps it by width.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    showStatus(line);
    m_statusLabel->setStyleSheet(ok ? QStringLiteral("color: green") : QStringLiteral("color: orange"));
    if (ok)
        accept();
}

void BookInfoDialog::onKoboProgress(const QString &title, qlonglong done, qlonglong total)
{
    // The store reports whichever book it is copying.
    if (title != m_book.title)
        return;
    // Without a known total the bar runs as a busy indicator. The early return leaves the status
    // text and the stall clock untouched.
    if (total <= 0) {
        m_progressBar->setRange(0, 0);
        m_progressBar->show();
        return;
    }
    // The bar counts in thousandths because it takes an int, which a byte count above 2 GB would
    // overflow. 1,500,000 of 6,000,000 bytes gives 250.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setValue(int(done * 1000 / std::max<qint64>(total, 1)));
    m_progressBar->show();
    // The clock restarts on a changed count alone, so repeated reports of the same count let it
    // run on. Since m_lastDone begins at -1, even a first report of 0 bytes starts it. If 500
    // bytes are reported again 16 seconds later, 16000 exceeds 15000 and the stall note is added.
    // No timer does this check: the note needs a further report to appear.
    if (done != m_lastDone) {
        m_lastDone = done;
        m_progressClock.start();
        m_progressClockAdvanceMs = 0;
    }
    QString text = QStringLiteral("Syncing — %1 of %2").arg(formatSize(done), formatSize(total));
    if (m_progressClock.isValid() && sinceProgress() > kStallMs && done < total)
        text += QStringLiteral(" (stalled — leave it or force-quit; retry resumes)");
    showStatus(text);
    m_statusLabel->setStyleSheet(QStringLiteral("color: orange"));
}

void BookInfoDialog::onKoboOutcome()
{
    // Whatever it says, the copy is over; the store sends its text as a status.
    m_progressBar->hide();
    // Back to -1, so that a second attempt starts the clock even if it resumes at the very count
    // where this one ended.
    m_lastDone = -1;
    m_progressClock.invalidate();
    m_progressClockAdvanceMs = 0;
}

// Sets text and tool tip together so they cannot differ. The colour is left to the callers, which
// set it right after.
void BookInfoDialog::showStatus(const QString &text)
{
    m_statusLabel->setText(text);
    m_statusLabel->setToolTip(plainToolTip(text));
}

// Needs a running clock: elapsed() is undefined on an invalid one, which is why onKoboProgress
// tests isValid() first. The test offset is added to the real time.
qint64 BookInfoDialog::sinceProgress() const
{
    return m_progressClock.elapsed() + m_progressClockAdvanceMs;
}
