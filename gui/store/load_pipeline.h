#ifndef SHELVIX_LOAD_PIPELINE_H
#define SHELVIX_LOAD_PIPELINE_H

// The store's library loads: one at a time on Qt's global thread pool,
// guarded by a generation and a time limit, its rows applied to the model on
// the GUI thread. GUI thread only; the task works on copies.

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include "core/book_rows.h"
#include "core/library_calls.h"
#include "core/library_query.h"
#include "core/load_stats.h"
#include "library/book_model.h"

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

    // Starts a load of the view as it is now; refused while one runs. id is
    // the book of a Detail load.
    void start(LoadKind kind, qint64 id = -1);
    // Gives up the running load: its result, when it comes, is stale.
    void abandon();

Q_SIGNALS:
    void countsChanged(const QString &text);
    void statusChanged(const QString &text, bool kobo, bool ok);
    void loadingChanged(bool loading);
    void dbError(const QString &message);
    void detailReady(const DetailItem &detail);

private:
    void onLoaded();
    void onLoadTimeout(int gen, LoadKind kind);
    void applyLoad(LoadResult &r);
    QString diagLine(const LoadResult &r, qint64 applyMs, qint64 totalMs, int rows) const;
    QString countsText(const LoadResult &r) const;

    const AppSettings &m_settings;
    BookModel &m_model;
    ErrorLog &m_log;
    NavigationState &m_view;
    const StoreTimings &m_timings;
    bool m_loading = false;
    bool m_freshPending = false;
    int m_loadGen = 0;
    QElapsedTimer m_loadTimer;
    bool m_lastFresh = false;
    QFutureWatcher<LoadResult> m_loadWatcher;
};

#endif
