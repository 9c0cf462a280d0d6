#ifndef SHELVIX_WINDOW_TEST_SUPPORT_H
#define SHELVIX_WINDOW_TEST_SUPPORT_H

// What the main window tests share: finding the window's parts by name,
// settings for a local library without the start-up update check, the wait
// for a load to end, and finding and clicking a book's tile.

#include <QListView>
#include <QStackedWidget>
#include <QTest>

#include <memory>

#include "settings/app_settings.h"
#include "library/main_window.h"

template <typename T>
T *part(QWidget &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

inline AppSettings windowTestSettings(const QString &libraryDir)
{
    AppSettings s;
    s.LibrarySource = LibraryKind::Local;
    s.LocalLibraryDir = libraryDir;
    s.CheckForUpdates = false;
    return s;
}

// The window's load has ended once a page other than the loading page shows.
inline bool waitIdle(MainWindow &w)
{
    auto *stack = part<QStackedWidget>(w, "stack");
    auto *loading = part<QWidget>(w, "loadingPage");
    return QTest::qWaitFor([&] { return stack->currentWidget() != loading; }, 30000);
}

// A window on the library that `settings` describes, saved first as the
// window reads them, shown and loaded; null when it shows no rows.
inline std::unique_ptr<MainWindow> loadedWindow(const AppSettings &settings)
{
    if (!settings.save())
        return nullptr;
    auto w = std::make_unique<MainWindow>();
    w->show();
    if (!waitIdle(*w) || w->storeForTest().model()->rowCount() == 0)
        return nullptr;
    return w;
}

// The model row of the tile titled `title`, or -1.
inline int rowOf(MainWindow &w, const QString &title)
{
    BookModel *model = w.storeForTest().model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(BookModel::TitleRole).toString() == title)
            return row;
    }
    return -1;
}

// A click on a tile, as the grid reports it.
inline void clickRow(MainWindow &w, int row)
{
    auto *view = part<QListView>(w, "tileView");
    QMetaObject::invokeMethod(view, "clicked", Q_ARG(QModelIndex, view->model()->index(row, 0)));
}

#endif
