// A book's details and the context menu.

#include "library/main_window.h"

#include <QListView>
#include <QMenu>
#include <QPixmap>

#include "library/book_info_dialog.h"

// Shows the modal details dialog for the book openBookDetail stored, with the cover read from the
// model at the stored row.
void MainWindow::onDetailReady(const DetailItem &detail)
{
    // A result nobody is waiting for opens no dialog.
    if (!m_detailPending)
        return;
    // Cleared before exec() starts a nested event loop: a further result delivered in that loop is
    // dropped by the check above unless a new request was made.
    m_detailPending = false;
    BookInfoDialog dialog(m_selectedBook, detail, &m_store, this);
    const QPixmap cover = m_store.model()->index(m_selectedRow, 0).data(BookModel::TilePixmapRole).value<QPixmap>();
    if (!cover.isNull())
        dialog.setCover(cover);
    dialog.exec();
}

void MainWindow::showContextMenu(const QPoint &pos)
{
    // sender() identifies the view whose signal arrived and is null on a direct call, so this slot
    // works only through a connection.
    auto *view = qobject_cast<QListView *>(sender());
    if (!view)
        return;
    const QModelIndex idx = view->indexAt(pos);
    if (!idx.isValid() || !m_store.showsBooks())
        return;
    // Copied before the menu opens, because menu.exec() runs an event loop in which the model can
    // change.
    const BookRecord book = m_store.model()->bookAt(idx.row());

    QMenu menu(this);
    QAction *details = menu.addAction(QStringLiteral("Show Details"));
    QAction *open = menu.addAction(QStringLiteral("Open on Kobo"));
    // Null when the menu is dismissed, which matches neither action.
    QAction *chosen = menu.exec(view->viewport()->mapToGlobal(pos));
    if (chosen == details) {
        openBookDetail(idx.row());
    } else if (chosen == open) {
        m_selectedBook = book;
        m_store.openOnKobo(book.id, book.title, book.author);
    }
}

void MainWindow::onKoboResolved(const KoboResolution &resolution)
{
    m_koboQuestions.onResolved(resolution);
}

void MainWindow::onHandoffOffer(const QString &)
{
    m_koboQuestions.onHandoffOffer();
}

void MainWindow::onKoboOutcome(const KoboOutcome &outcome)
{
    m_koboQuestions.onOutcome(outcome);
}
