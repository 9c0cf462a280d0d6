#ifndef SHELVIX_WINDOW_TEST_SUPPORT_H
#define SHELVIX_WINDOW_TEST_SUPPORT_H

// What the main window tests share: finding the window's parts by name,
// settings for a local library without the start-up update check, and the
// wait for a load to end.

#include <QStackedWidget>
#include <QTest>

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
    s.LibrarySource = QStringLiteral("local");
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

#endif
