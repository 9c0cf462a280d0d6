// Navigation, the status line and the library-error box.

#include "library/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "library/search_dialog.h"
#include "settings/settings_dialog.h"
#include "app/theme.h"

void MainWindow::onBrowseChanged(int i)
{
    m_koboStatusHeld = false;
    m_store.setMode(m_browseCombo->itemData(i).value<ShelvixStore::Mode>());
    refreshSortCombo();
    m_store.saveViewSettings(viewLayout());
}

void MainWindow::onSortChanged(int i)
{
    m_store.setSort(m_sortCombo->itemData(i).value<ShelvixStore::Sort>());
    m_store.saveViewSettings(viewLayout());
}

void MainWindow::onLibraryBack()
{
    m_koboStatusHeld = false;
    m_store.reload(false);
    refreshSortCombo();
}

void MainWindow::onReload()
{
    m_koboStatusHeld = false;
    m_store.reload(true);
    refreshSortCombo();
}

void MainWindow::onTileActivated(const QModelIndex &idx)
{
    if (!idx.isValid() || idx.row() < 0 || idx.column() < 0 || !idx.model())
        return;
    BookModel *model = m_store.model();
    const qint64 id = model->idAt(idx.row());
    const QString title = idx.data(BookModel::TitleRole).toString();

    if (m_store.showsBooks()) {
        openBookDetail(idx.row());
        return;
    }
    // A group means what the rows it was clicked on show, also while a load
    // for another view runs: the drill-down then waits for that load.
    if (m_store.shownKind() == LoadKind::SearchSeries) {
        m_store.drillSeries(id, title);
    } else {
        switch (m_store.shownMode()) {
        case ShelvixStore::Mode::Author: m_store.drillAuthor(id, title); break;
        case ShelvixStore::Mode::Series: m_store.drillSeries(id, title); break;
        case ShelvixStore::Mode::Tags: m_store.drillTag(title); break;
        default: break;
        }
    }
    refreshSortCombo();
}

void MainWindow::openBookDetail(int row)
{
    if (m_detailPending)
        return;
    m_selectedBook = m_store.model()->bookAt(row);
    m_selectedRow = row;
    // The store refuses details while a load runs; a refused request never ends.
    m_detailPending = m_store.requestDetail(m_selectedBook.id);
}

void MainWindow::onCounts(const QString &text)
{
    if (m_koboStatusHeld)
        return;
    m_statusLabel->setText(text);
    m_statusLabel->setStyleSheet(QStringLiteral("color: gray"));
}

void MainWindow::onStatus(const QString &text, bool kobo, bool ok)
{
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (kobo) {
        m_koboStatusHeld = !shown.isEmpty();
        m_statusLabel->setText(shown);
        m_statusLabel->setStyleSheet(ok ? QStringLiteral("color: green") : QStringLiteral("color: orange"));
        return;
    }
    if (m_koboStatusHeld)
        return;
    m_statusLabel->setText(shown);
    m_statusLabel->setStyleSheet(QStringLiteral("color: gray"));
}

void MainWindow::onDbError(const QString &message)
{
    const AppSettings settings = m_store.settings();
    if (!settings.isConfigured() || m_dbErrorPending)
        return;
    m_dbErrorPending = true;
    // Never open a modal box inside the store's result handling.
    QTimer::singleShot(0, this, [this, message] { showDbError(message); });
}

void MainWindow::showDbError(const QString &message)
{
    const QString text = message
        + QStringLiteral("\nDetails saved to errors.log in the data folder.\n\nOpen Settings?");
    // The core's text may hold a path or a server's answer: shown as written.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Calibre Database"), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    const QMessageBox::StandardButton answer = box.standardButton(box.clickedButton());
    m_dbErrorPending = false;
    if (answer == QMessageBox::Yes) {
        onSettings();
    } else if (answer == QMessageBox::No) {
        m_store.reload(false);
        refreshSortCombo(); // a series drill-down, left, offers its orders no more
    }
}

void MainWindow::onSearch()
{
    SearchDialog dialog(m_store.settings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_store.runSearch(dialog.params());
    refreshSortCombo(); // a search leaves a series drill-down and its orders
}

void MainWindow::onSettings()
{
    SettingsDialog dialog(m_store.settings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const AppSettings edited = dialog.settings();
    m_store.saveSettings(edited);
    applyTheme(edited.ThemePreference);
    m_store.reload(true);
    refreshSortCombo();
}
