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

namespace {

ShelvixStore::Sort sortForText(const QString &text)
{
    if (text == QStringLiteral("A–Z"))
        return ShelvixStore::Sort::AToZ;
    if (text == QStringLiteral("Z–A"))
        return ShelvixStore::Sort::ZToA;
    if (text == QLatin1String("Newest"))
        return ShelvixStore::Sort::Newest;
    if (text == QLatin1String("Oldest"))
        return ShelvixStore::Sort::Oldest;
    return ShelvixStore::Sort::Author;
}

} // namespace

void MainWindow::onBrowseChanged(int i)
{
    koboStatusHeld = false;
    store.setMode(static_cast<ShelvixStore::Mode>(qBound(0, i, 3)));
    refreshSortCombo();
    store.saveViewSettings(viewModeName());
}

void MainWindow::onSortChanged(int i)
{
    store.setSort(sortForText(sortCombo->itemText(i)));
    store.saveViewSettings(viewModeName());
}

void MainWindow::onLibraryBack()
{
    koboStatusHeld = false;
    store.reload(false);
    refreshSortCombo();
}

void MainWindow::onReload()
{
    koboStatusHeld = false;
    store.reload(true);
    refreshSortCombo();
}

void MainWindow::onTileActivated(const QModelIndex &idx)
{
    if (!idx.isValid() || idx.row() < 0 || idx.column() < 0 || !idx.model())
        return;
    // The rows may be about to change under the click.
    if (store.isLoading())
        return;
    BookModel *model = store.model();
    const qint64 id = model->idAt(idx.row());
    const QString title = idx.data(BookModel::TitleRole).toString();

    if (store.showsBooks()) {
        openBookDetail(idx.row());
        return;
    }
    if (store.searchActive() && store.searchSeries()) {
        store.drillSeries(id, title);
    } else {
        switch (store.mode()) {
        case ShelvixStore::Mode::Author: store.drillAuthor(id, title); break;
        case ShelvixStore::Mode::Series: store.drillSeries(id, title); break;
        case ShelvixStore::Mode::Tags: store.drillTag(title); break;
        default: break;
        }
    }
    refreshSortCombo();
}

void MainWindow::openBookDetail(int row)
{
    if (detailPending)
        return;
    selectedBook = store.model()->bookAt(row);
    selectedRow = row;
    // The store drops a request made while a load runs; it would never end.
    if (store.isLoading())
        return;
    detailPending = true;
    store.requestDetail(selectedBook.id);
}

void MainWindow::onCounts(const QString &text)
{
    if (koboStatusHeld)
        return;
    statusLabel->setText(text);
    statusLabel->setStyleSheet(QStringLiteral("color: gray"));
}

void MainWindow::onStatus(const QString &text, bool kobo, bool ok)
{
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (kobo) {
        koboStatusHeld = !shown.isEmpty();
        statusLabel->setText(shown);
        statusLabel->setStyleSheet(ok ? QStringLiteral("color: green") : QStringLiteral("color: orange"));
        return;
    }
    if (koboStatusHeld)
        return;
    statusLabel->setText(shown);
    statusLabel->setStyleSheet(QStringLiteral("color: gray"));
}

void MainWindow::onDbError(const QString &message)
{
    const AppSettings settings = store.settings();
    if (!settings.isConfigured() || dbErrorPending)
        return;
    dbErrorPending = true;
    // Never open a modal box inside the store's result handling.
    QTimer::singleShot(0, this, [this, message] { showDbError(message); });
}

void MainWindow::showDbError(const QString &message)
{
    const QString text = message
        + QStringLiteral("\nDetails saved to errors.log in the data folder.\n\nOpen Settings?");
    const auto answer = QMessageBox::warning(this, QStringLiteral("Calibre Database"), text,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    dbErrorPending = false;
    if (answer == QMessageBox::Yes)
        onSettings();
    else if (answer == QMessageBox::No)
        store.reload(false);
}

void MainWindow::onSearch()
{
    SearchDialog dialog(store.settings(), this);
    if (dialog.exec() == QDialog::Accepted)
        store.runSearch(dialog.params());
}

void MainWindow::onSettings()
{
    SettingsDialog dialog(store.settings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const AppSettings edited = dialog.settings();
    edited.save();
    store.setSettings(edited);
    applyTheme(edited.ThemePreference);
    store.reload(true);
}
