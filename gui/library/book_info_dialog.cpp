#include "library/book_info_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "library/item_painting.h"
#include "store/shelvix_store.h"

namespace {

constexpr int kCoverWidth = 160;
constexpr int kCoverHeight = 240;
constexpr qint64 kStallMs = 15000;
constexpr qint64 kMiB = 1048576;

void setPointSize(QWidget *widget, int pointSize)
{
    QFont font = widget->font();
    font.setPointSize(pointSize);
    widget->setFont(font);
}

} // namespace

QString formatSize(qint64 bytes)
{
    if (bytes > kMiB)
        return QStringLiteral("%1 MB").arg(double(bytes) / double(kMiB), 0, 'f', 1);
    // A copy that has only just begun still reads as something under way.
    return QStringLiteral("%1 KB").arg(std::max<qint64>(bytes / 1024, 1));
}

BookInfoDialog::BookInfoDialog(const BookRecord &book, const DetailItem &detail, ShelvixStore *store,
                               QWidget *parent)
    : QDialog(parent), book(book), store(store)
{
    // The details may come back thinner than the row that was clicked.
    const QString title = detail.title.isEmpty() ? book.title : detail.title;
    const QString author = detail.author.isEmpty() ? book.author : detail.author;
    const bool detailSeries = !detail.series.isEmpty();
    const QString series = detailSeries ? detail.series : book.series;
    const double seriesIndex = detailSeries ? detail.seriesIndex : book.seriesIndex;

    setWindowTitle(QStringLiteral("Book Details"));
    resize(620, 560);

    auto *layout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);

    auto *top = new QHBoxLayout;
    coverLabel = new QLabel(QStringLiteral("No cover"));
    coverLabel->setFixedSize(kCoverWidth, kCoverHeight);
    coverLabel->setAlignment(Qt::AlignCenter);
    top->addWidget(coverLabel);

    auto *column = new QVBoxLayout;
    auto *titleLabel = new QLabel(seriesLabel(title, series, seriesIndex));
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
    column->addStretch();
    top->addLayout(column);
    contentLayout->addLayout(top);

    if (!detail.comments.isEmpty()) {
        auto *description = new QLabel(detail.comments);
        description->setWordWrap(true);
        description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        contentLayout->addWidget(description);
    }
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
    statusLabel = new QLabel;
    buttons->addWidget(statusLabel, 1);
    progressBar = new QProgressBar;
    progressBar->setFixedWidth(140);
    progressBar->setTextVisible(false);
    progressBar->hide();
    buttons->addWidget(progressBar);
    layout->addLayout(buttons);

    connect(store, &ShelvixStore::statusChanged, this, &BookInfoDialog::onKoboStatus,
            Qt::DirectConnection);
    connect(store, &ShelvixStore::koboProgress, this, &BookInfoDialog::onKoboProgress,
            Qt::DirectConnection);
    connect(store, &ShelvixStore::koboOutcome, this, &BookInfoDialog::onKoboOutcome,
            Qt::DirectConnection);
}

QLabel *BookInfoDialog::addLabel(QVBoxLayout *column, const QString &text, int pointSize, bool gray)
{
    auto *label = new QLabel(text);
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
    coverLabel->setPixmap(pixmap.scaled(kCoverWidth, kCoverHeight, Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation));
}

void BookInfoDialog::onRead()
{
    // The row's values, not the details': the e-reader lookup matches what the list showed.
    store->openOnKobo(book.id, book.title, book.author);
}

void BookInfoDialog::onKoboStatus(const QString &text, bool kobo, bool ok)
{
    // Library statuses belong to the main window's status line.
    if (!kobo)
        return;
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    statusLabel->setText(line);
    statusLabel->setStyleSheet(ok ? QStringLiteral("color: green") : QStringLiteral("color: orange"));
    if (ok)
        accept();
}

void BookInfoDialog::onKoboProgress(const QString &title, qlonglong done, qlonglong total)
{
    // The store reports whichever book it is copying.
    if (title != book.title)
        return;
    if (total <= 0) {
        progressBar->setRange(0, 0);
        progressBar->show();
        return;
    }
    progressBar->setRange(0, 1000);
    progressBar->setValue(int(done * 1000 / std::max<qint64>(total, 1)));
    progressBar->show();
    if (done != lastDone) {
        lastDone = done;
        progressClock.start();
        progressClockAdvanceMs = 0;
    }
    QString text = QStringLiteral("Syncing — %1 of %2").arg(formatSize(done), formatSize(total));
    if (progressClock.isValid() && sinceProgress() > kStallMs && done < total)
        text += QStringLiteral(" (stalled — leave it or force-quit; retry resumes)");
    statusLabel->setText(text);
    statusLabel->setStyleSheet(QStringLiteral("color: orange"));
}

void BookInfoDialog::onKoboOutcome(const QJsonObject &outcome)
{
    // Whatever it says, the copy is over; the store sends its text as a status.
    Q_UNUSED(outcome)
    progressBar->hide();
    lastDone = -1;
    progressClock.invalidate();
    progressClockAdvanceMs = 0;
}

qint64 BookInfoDialog::sinceProgress() const
{
    return progressClock.elapsed() + progressClockAdvanceMs;
}
