#ifndef SHELVIX_LOAD_PIPELINE_H
#define SHELVIX_LOAD_PIPELINE_H

// The store's library loads: one at a time on Qt's global thread pool,
// guarded by a generation and a time limit, its rows applied to the model on
// the GUI thread. GUI thread only; the task works on copies.
//
// A view asked for while a load runs waits, the latest one only: the view
// state already says what is asked, so when the running load ends its rows
// are shown if they answer that, and otherwise the view is loaded next. So
// at most one load runs and one waits, and loadingChanged(false) comes only
// once nothing is left to load.

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include "core/book_rows.h"
#include "core/library_calls.h"
#include "core/library_query.h"
#include "core/load_stats.h"
#include "store/book_model.h"

class AppSettings;
class ErrorLog;
struct StoreTimings;
struct NavigationState;

// What a load task hands back. mode is the browse mode the load was started
// for: a result's rows are always read by it. A list arrives as the model's
// rows, made on the pool thread, so the GUI thread only swaps them in.
struct LoadResult
{
    LibraryAnswer answer; // its record lists are moved into rows
    QList<BookRow> rows;
    int gen = 0;
    Browse::Mode mode = Browse::Mode::Books;
    qint64 queue_ms = 0;
    bool fresh = false;
    bool hasStats = false; // diagnostics were on: stats holds the core's figures
    LoadStats stats;
};

class LoadPipeline : public QObject
{
    Q_OBJECT

public:
    LoadPipeline(const AppSettings &settings, BookModel &model, ErrorLog &log, NavigationState &view,
                 const StoreTimings &timings, QObject *parent = nullptr);

    bool isLoading() const { return m_loading; }
    int generation() const { return m_loadGen; }

    // Whether the next load bypasses the core's caches.
    bool freshPending() const { return m_freshPending; }
    void setFreshPending(bool fresh) { m_freshPending = fresh; }

    // Loads the view as the view state has it now, at once or as soon as the
    // running load ends.
    void loadView();
    // A book's details: refused while a load runs, since they are no view
    // that could wait. False when refused.
    bool loadDetail(qint64 id);
    // Gives up the running load and any view waiting: its result, when it
    // comes, is stale. The caller loads what it wants next.
    void abandon();

    // What the model's rows are: the kind and browse mode of the load that
    // put them there. The view state may already ask for something else.
    LoadKind shownKind() const { return m_shownKind; }
    Browse::Mode shownMode() const { return m_shownMode; }

Q_SIGNALS:
    void countsChanged(const QString &text);
    void statusChanged(const QString &text, bool kobo, bool ok);
    void loadingChanged(bool loading);
    void dbError(const QString &message);
    void detailReady(const DetailItem &detail);

private:
    void start(const LibraryQuery &query);
    // The query that loads the view state as it is now.
    LibraryQuery viewQuery() const;
    // Whether the running load's rows are what the view state now asks for.
    bool runningAnswersView() const;
    // Starts the view that waited, right after the load that just ended;
    // false when none waits.
    bool startWaiting();
    void onLoaded();
    void onLoadTimeout(int gen, LoadKind kind);
    void applyLoad(LoadResult &r, const QElapsedTimer &loadTimer);
    void logLibraryError(const LoadResult &r, const QElapsedTimer &loadTimer);
    QString diagLine(const LoadResult &r, qint64 applyMs, qint64 totalMs, int rows) const;
    QString countsText(const LoadResult &r) const;

    const AppSettings &m_settings;
    BookModel &m_model;
    ErrorLog &m_log;
    NavigationState &m_view;
    const StoreTimings &m_timings;
    bool m_loading = false;
    bool m_waiting = false; // a view was asked for while the load ran
    bool m_freshPending = false;
    int m_loadGen = 0;
    QElapsedTimer m_loadTimer;
    LibraryQuery m_running; // what the running load was started for
    bool m_lastFresh = false;
    LoadKind m_shownKind = LoadKind::Root;
    Browse::Mode m_shownMode = Browse::Mode::Books;
    QFutureWatcher<LoadResult> m_loadWatcher;
};

#endif
