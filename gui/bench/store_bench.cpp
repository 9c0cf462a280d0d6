// How long the store takes from reload to a filled model for each browse
// mode, next to the boundary call's own time for the same list, and the
// longest the GUI thread goes without turning its event loop meanwhile:
// first for the store alone, then for the main window shown on the screen,
// whose views lay out and paint the new rows.
//
//   store_bench PATH/metadata.db [repetitions]
//
// Everything the program writes goes to a temporary folder. Targets
// (reported, not enforced): filled within 1.2x the boundary call, no stall
// over 50 ms.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/library_calls.h"
#include "library/main_window.h"
#include "store/shelvix_store.h"

namespace {

using Mode = ShelvixStore::Mode;

constexpr int kTickMs = 2;
constexpr double kFilledRatioTarget = 1.2;
constexpr double kStallTargetMs = 50;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The boundary call alone that the store makes for the root of a mode in
// author order. Made on a thread of its own, as the store makes it: rows
// freed on the GUI thread would leave it work that the store never does.
double boundaryMs(const QByteArray &source, Mode mode)
{
    LibraryQuery query;
    query.mode = mode;
    query.sort = ShelvixStore::Sort::Author;
    double ms = 0;
    std::thread call([&] { ms = queryLibrary(source, query).callNs / 1e6; });
    call.join();
    return ms;
}

struct Run
{
    double filledMs = 0;
    double stallMs = 0;
};

// One reload, timed until countsChanged (sent once the model holds the rows),
// with a fast timer on the GUI thread whose longest gap is the stall.
Run timedReload(ShelvixStore &store)
{
    Run run;
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    qint64 lastTickNs = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        run.stallMs = std::max(run.stallMs, (now - lastTickNs) / 1e6);
        lastTickNs = now;
    });
    const auto filled = QObject::connect(&store, &ShelvixStore::countsChanged, [&] {
        run.filledMs = clock.nsecsElapsed() / 1e6;
    });
    const auto ended = QObject::connect(&store, &ShelvixStore::loadingChanged, [&](bool loading) {
        if (!loading)
            loop.quit();
    });
    const auto failed = QObject::connect(&store, &ShelvixStore::dbError, [](const QString &message) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(message));
    });

    clock.start();
    ticker.start();
    store.reload();
    loop.exec();
    ticker.stop();
    // The gap from the last tick to the end counts as well.
    run.stallMs = std::max(run.stallMs, (clock.nsecsElapsed() - lastTickNs) / 1e6);
    QObject::disconnect(filled);
    QObject::disconnect(ended);
    QObject::disconnect(failed);
    return run;
}

void waitUntilIdle(ShelvixStore &store)
{
    QEventLoop idle;
    const auto ended = QObject::connect(&store, &ShelvixStore::loadingChanged, [&](bool loading) {
        if (!loading)
            idle.quit();
    });
    if (store.isLoading())
        idle.exec();
    QObject::disconnect(ended);
}

// Each browse mode in turn: reloads timed against the boundary call alone.
void benchModes(ShelvixStore &store, const QByteArray &source, int repetitions)
{
    std::printf("%-8s %8s %12s %12s %7s %12s  %s\n", "mode", "rows", "boundary_ms", "filled_ms",
                "ratio", "max_stall_ms", "targets");
    const struct
    {
        Mode mode;
        const char *name;
    } modes[] = {{Mode::Books, "books"}, {Mode::Author, "authors"}, {Mode::Series, "series"},
                 {Mode::Tags, "tags"}};
    for (const auto &m : modes) {
        // An untimed first load of the mode fills the core's short-lived
        // cache of the library's bytes, so both sides below measure the
        // query, not the file; it also pays for what the store sets up once.
        waitUntilIdle(store);
        store.setMode(m.mode);
        if (!store.isLoading())
            store.reload();
        waitUntilIdle(store);

        std::vector<double> boundary, filled;
        double stall = 0;
        for (int i = 0; i < repetitions; ++i) {
            boundary.push_back(boundaryMs(source, m.mode));
            const Run run = timedReload(store);
            filled.push_back(run.filledMs);
            stall = std::max(stall, run.stallMs);
        }
        const double b = median(boundary), f = median(filled);
        const bool fast = f <= kFilledRatioTarget * b, smooth = stall <= kStallTargetMs;
        std::printf("%-8s %8d %12.1f %12.1f %7.2f %12.1f  %s%s\n", m.name, store.model()->rowCount(), b,
                    f, b > 0 ? f / b : 0.0, stall, fast ? "" : "slow ", smooth ? "" : "stalls");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/metadata.db [repetitions]\n", argv[0]);
        return 2;
    }
    const QString library = QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    // Private folders for settings, logs, caches and the core's data; no keyring.
    QTemporaryDir home;
    for (const char *name : {"APPDATA", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const QString dir = home.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(dir);
        qputenv(name, QFile::encodeName(dir));
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/shelvix-bench-bus");

    QApplication app(argc, argv);
    AppSettings settings;
    settings.LibrarySource = LibraryKind::Local;
    settings.LocalLibraryDir = library;
    settings.CheckForUpdates = false;
    const QByteArray source = settings.sourceJson(false, false).toUtf8();
    std::printf("store_bench: %s, median of %d\n", qPrintable(library), repetitions);

    {
        std::printf("\nthe store alone\n");
        ShelvixStore store;
        store.setSettings(settings);
        benchModes(store, source, repetitions);
    }

    // The window reads the settings file, as the program does at start.
    if (!settings.save()) {
        std::fprintf(stderr, "cannot write the settings to %s\n", qPrintable(AppSettings::settingsPath()));
        return 1;
    }
    std::printf("\nthe main window, shown\n");
    MainWindow window;
    window.show();
    benchModes(window.storeForTest(), source, repetitions);
    return 0;
}
