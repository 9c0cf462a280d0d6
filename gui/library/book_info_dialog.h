#ifndef SHELVIX_BOOK_INFO_DIALOG_H
#define SHELVIX_BOOK_INFO_DIALOG_H

// The details of one book, opened from a click on it: cover, title with series
// number, author, series, tags, publisher, ISBN and description, with "Read on
// Kobo" and the progress of a copy to the e-reader. Edits nothing.

#include <QDialog>
#include <QElapsedTimer>
#include "core/book_rows.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;
class ShelvixStore;

class BookInfoDialog : public QDialog
{
    Q_OBJECT

public:
    BookInfoDialog(const BookRecord &book, const DetailItem &detail, ShelvixStore *store,
                   QWidget *parent);

    // A null pixmap keeps the "No cover" text.
    void setCover(const QPixmap &pixmap);

    // Moves the stall check's clock on by ms, so a test need not wait for a
    // stall; a new byte count or an outcome takes it back.
    void advanceProgressClockForTest(qint64 ms) { m_progressClockAdvanceMs += ms; }

private Q_SLOTS:
    void onRead();
    void onKoboStatus(const QString &text, bool kobo, bool ok);
    void onKoboProgress(const QString &title, qlonglong done, qlonglong total);
    void onKoboOutcome();

private:
    QLabel *addLabel(QVBoxLayout *column, const QString &text, int pointSize, bool gray);
    void showStatus(const QString &text);
    qint64 sinceProgress() const;

    BookRecord m_book;
    ShelvixStore *m_store = nullptr;
    QLabel *m_coverLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QElapsedTimer m_progressClock;
    qint64 m_lastDone = -1;
    qint64 m_progressClockAdvanceMs = 0;
};

#endif
