/*
 * Takes a library query to the pool and its answer to the model, the log and the signals. start()
 * stamps each load with a new generation and arms a time limit; onLoaded or onLoadTimeout then
 * ends the load, whichever first finds that generation current and m_loading set. The task itself
 * is not cancelled: raising m_loadGen is what makes a late result worthless. Where a waiting view
 * has to follow, both endings call startWaiting() while m_loading is still true, so listeners see
 * one unbroken loading period.
 */
#include "store/load_pipeline.h"

#include "diagnostics/dev_trace.h"
#include "diagnostics/error_log.h"
#include "store/book_model.h"
#include "settings/app_settings.h"
#include "store/store_timings.h"
#include "store/navigation_state.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

namespace {

// Monotonic, so a reading from the GUI thread and one from the pool thread can be subtracted even
// if the wall clock is set in between.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps a value after every "name=" in the diagnostics line, also when the text is empty.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The model's rows of a list, as the answer's kind and the load's mode read
// them; none for a book's details.
QList<BookRow> modelRows(LibraryAnswer &a, Browse::Mode mode)
{
    const std::optional<RowKind> rows = rowKindOf(a.kind, mode);
    if (!rows)
        return {};
    switch (*rows) {
    case RowKind::Books:
        return BookModel::bookRows(std::move(a.books));
    case RowKind::Groups:
        return BookModel::groupRows(std::move(a.groups));
    case RowKind::Tags:
        return BookModel::tagRows(std::move(a.tags));
    }
    return {};
}

// Whether two loads ask for the same rows; only what a kind reads counts.
bool sameRows(const LibraryQuery &a, const LibraryQuery &b)
{
    // The sort counts for every kind: the same drill-down in another order has to be loaded again.
    if (a.kind != b.kind || a.sort != b.sort)
        return false;
    switch (a.kind) {
    case LoadKind::Root:
        return a.mode == b.mode;
    case LoadKind::Drill:
        // Tags are compared by text because a tag drill-down keeps the drillId set before it.
        // Going from tag "a" to tag "b" with drillId 7 gives two queries with id 7, and only the
        // text tells them apart.
        return a.drill == b.drill && (a.drill == DrillKind::Tag ? a.tag == b.tag : a.id == b.id);
    case LoadKind::Search:
        return a.search == b.search;
    // The view state yields neither kind, as its loadKind() returns Search, Drill or Root.
    // SearchSeries appears as the kind of an answer to a Search, so a running search is still
    // compared as Search above.
    case LoadKind::SearchSeries:
    case LoadKind::Detail:
        break;
    }
    return false; // details are no view
}

} // namespace

LoadPipeline::LoadPipeline(const AppSettings &settings, BookModel &model, ErrorLog &log,
                           NavigationState &view, const StoreTimings &timings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_model(model)
    , m_log(log)
    , m_view(view)
    , m_timings(timings)
{
    // Connected before the first setFuture, since the finish of a very quick task could otherwise
    // be missed.
    connect(&m_loadWatcher, &QFutureWatcher<LoadResult>::finished, this, &LoadPipeline::onLoaded);
}

// Fills in every field whatever the kind, so leftovers such as an old drillId travel along;
// sameRows therefore compares only the fields that matter for the kind.
LibraryQuery LoadPipeline::viewQuery() const
{
    LibraryQuery query;
    query.kind = m_view.loadKind();
    query.mode = m_view.mode;
    query.sort = m_view.sort;
    query.drill = m_view.drill;
    query.id = m_view.drillId;
    query.tag = m_view.drillTag;
    query.search = m_view.searchParams;
    return query;
}

// start() clears m_freshPending, so when it is set here the wish was made after the running load
// began. If that load was not fresh itself, its rows do not count as the answer even when the
// query is the same.
bool LoadPipeline::runningAnswersView() const
{
    // A wish to bypass the core's caches is answered only by a load that did.
    return sameRows(m_running, viewQuery()) && (m_lastFresh || !m_freshPending);
}

void LoadPipeline::loadView()
{
    // Only a flag is kept, not a query. Three requests during one load set it three times, and the
    // single load that follows reads the view state as the third one left it.
    if (m_loading) {
        m_waiting = true;
        return;
    }
    start(viewQuery());
}

bool LoadPipeline::loadDetail(qint64 id)
{
    if (m_loading)
        return false;
    // Mode and sort stay those of the view; the id is the book's and replaces the drill-down's in
    // this copy only.
    LibraryQuery query = viewQuery();
    query.kind = LoadKind::Detail;
    query.id = id;
    start(query);
    return true;
}

// Call this before m_loading is cleared: start() then sees a load already under way and does not
// emit loadingChanged(true) a second time.
bool LoadPipeline::startWaiting()
{
    if (!m_waiting)
        return false;
    start(viewQuery());
    return true;
}

void LoadPipeline::start(const LibraryQuery &query)
{
    // A waiting view follows the load it replaces with no idle moment between.
    const bool wasLoading = m_loading;
    // Set before the signal below, so a slot that asks for a view at once is put in the waiting
    // place instead of starting a second load.
    m_loading = true;
    m_waiting = false;
    m_running = query;
    const int gen = ++m_loadGen;
    const LoadKind kind = query.kind;
    m_loadTimer.start();
    appendTrace(QStringLiteral("load start gen=%1 kind=%2").arg(gen).arg(loadKindName(kind)));
    if (!wasLoading)
        Q_EMIT loadingChanged(true);

    // The wish is spent on this one load, whatever its kind. m_lastFresh remembers it, for
    // runningAnswersView() and for the log line of a timeout.
    const bool fresh = m_freshPending;
    const bool diag = m_settings.DiagLogging;
    const QByteArray source = m_settings.sourceJson(fresh, diag).toUtf8();
    m_freshPending = false;
    m_lastFresh = fresh;

    const qint64 queuedNs = steadyNowNs();
    // The task gets copies only; it never touches the store.
    m_loadWatcher.setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(), [source, query, diag, gen, fresh, queuedNs]() {
            const qint64 startNs = steadyNowNs();
            LoadResult r;
            // Figures are collected only with diagnostics on; otherwise the call gets a null
            // pointer and r.stats keeps its defaults.
            r.answer = queryLibrary(source, query, diag ? &r.stats : nullptr);
            r.rows = modelRows(r.answer, query.mode);
            r.gen = gen;
            r.mode = query.mode;
            r.fresh = fresh;
            r.hasStats = diag;
            // Whole milliseconds, rounded down: a wait of 2700000 ns is reported as 2.
            r.queue_ms = (startNs - queuedNs) / 1000000;
            return r;
        }));

    // The timer is not stopped when the load ends; onLoadTimeout recognises an outdated one. If
    // load 5 finishes early and load 6 is running when the timer of 5 fires, 5 differs from
    // m_loadGen and nothing happens. With this object as context, the timer does not fire after
    // its destruction.
    QTimer::singleShot(m_timings.loadTimeoutMs, Qt::CoarseTimer, this,
                       [this, gen, kind]() { onLoadTimeout(gen, kind); });
}

// Does not look whether a load is running: even when idle it raises the generation and emits
// loadingChanged(false). A pending wish for fresh data is left as it was, for the next load to
// take up.
void LoadPipeline::abandon()
{
    appendTrace(QStringLiteral("load ABANDONED gen=%1 ms=%2").arg(m_loadGen).arg(m_loadTimer.elapsed()));
    ++m_loadGen; // its result, when it comes, is stale
    m_loading = false;
    m_waiting = false;
    Q_EMIT loadingChanged(false);
}

void LoadPipeline::onLoaded()
{
    // A finish posted for a future the watcher has since left must not block
    // on the one it watches now.
    if (!m_loadWatcher.isFinished())
        return;
    // Taken, not copied: the rows then have one owner, the model.
    LoadResult r = m_loadWatcher.future().takeResult();
    const QString kind = loadKindName(r.answer.kind);
    // Not loading: this result was applied already or its load timed out.
    if (r.gen != m_loadGen || !m_loading) {
        appendTrace(QStringLiteral("loaded STALE gen=%1 cur=%2 kind=%3")
                        .arg(r.gen)
                        .arg(m_loadGen)
                        .arg(kind));
        BookModel::releaseRows(std::move(r.rows));
        return;
    }
    // Kept apart from the next load's timer, which may start below.
    const QElapsedTimer loadTimer = m_loadTimer;
    const bool detail = r.answer.kind == LoadKind::Detail;

    // Rows of a view that is no longer asked for are not shown, nor is their
    // failure: the view asked for loads instead.
    if (!detail && m_waiting && !runningAnswersView()) {
        appendTrace(QStringLiteral("loaded SUPERSEDED gen=%1 kind=%2 ms=%3")
                        .arg(r.gen)
                        .arg(kind)
                        .arg(loadTimer.elapsed()));
        // The failure goes to the log only; dbError is not emitted for rows nobody is waiting for.
        if (!r.answer.error.isEmpty())
            logLibraryError(r, loadTimer);
        BookModel::releaseRows(std::move(r.rows));
        // m_waiting was tested above, so this does start a load, and m_loading stays true
        // throughout.
        startWaiting();
        return;
    }

    appendTrace(QStringLiteral("loaded gen=%1 kind=%2 ms=%3")
                    .arg(r.gen)
                    .arg(kind)
                    .arg(loadTimer.elapsed()));
    if (detail) {
        // Details are no view: they are shown whatever waits, and the waiting
        // view starts first, since a details dialog runs its own event loop.
        if (!startWaiting()) {
            m_loading = false;
            Q_EMIT loadingChanged(false);
        }
    } else {
        // These rows answer the latest request, so nothing waits any more.
        m_loading = false;
        m_waiting = false;
    }

    QElapsedTimer applyTimer;
    applyTimer.start();
    // With details, a dialog's event loop may run inside this call and onLoaded may be entered
    // again for the next load. From here on only the locals r and loadTimer describe this load;
    // m_loadGen, m_running and m_loadTimer may belong to another.
    applyLoad(r, loadTimer);
    const qint64 applyMs = applyTimer.elapsed();
    const qint64 totalMs = loadTimer.elapsed();

    if (m_settings.DiagLogging) {
        // Details count as one row, or none on an error. For a list this is what the model holds,
        // so after a failed load it is the number of the earlier rows, which applyLoad leaves in
        // place.
        const int rows = detail ? (r.answer.error.isEmpty() ? 1 : 0) : m_model.rowCount();
        m_log.append(QStringLiteral("diag"), diagLine(r, applyMs, totalMs, rows));
    }
    // A list reports the end only after its rows or its error are out. Details did so before
    // applyLoad, because their dialog could hold the signal back for as long as it is open.
    if (!detail)
        Q_EMIT loadingChanged(false);
}

void LoadPipeline::logLibraryError(const LoadResult &r, const QElapsedTimer &loadTimer)
{
    // All four texts go into one arg() call, so a "%1" inside the error message is not taken for a
    // place to fill.
    m_log.append(QStringLiteral("library"),
                 QStringLiteral("kind=%1 gen=%2 ms=%3 :: %4")
                     .arg(loadKindName(r.answer.kind), QString::number(r.gen),
                          QString::number(loadTimer.elapsed()), r.answer.error));
}

QString LoadPipeline::diagLine(const LoadResult &r, qint64 applyMs, qint64 totalMs, int rows) const
{
    const LibraryAnswer &a = r.answer;
    QString line = QStringLiteral("gen=%1 kind=%2 fresh=%3 queue_ms=%4 ffi_ms=%5 parse_ms=%6 "
                                  "apply_ms=%7 total_ms=%8 rows=%9")
                       .arg(QString::number(r.gen), loadKindName(a.kind), flag(r.fresh),
                            QString::number(r.queue_ms), QString::number(a.callMs()),
                            QString::number(a.parseMs), QString::number(applyMs),
                            QString::number(totalMs), QString::number(rows));
    // hasStats was fixed when the load started, while the caller tests the setting as it is now.
    // Diagnostics switched on during a load thus give a line without the core's figures.
    if (r.hasStats) {
        const LoadStats &s = r.stats;
        // Filled in one pass so a "%" in a pooled text stays as it is.
        const QStringList values{
            QString::number(s.fetch1_ms),          QString::number(s.fetch2_ms),
            QString::number(s.open_ms),            QString::number(s.query_ms),
            QString::number(s.attempts),           orDash(s.pooled),
            QString::number(s.bytes),              flag(s.cached),
            QString::number(s.evict_n),            orDash(s.fetch1_pooled),
            QString::number(s.fetch1_connect_ms),  QString::number(s.fetch1_read_ms),
            QString::number(s.fetch1_evict_n),     QString::number(s.chunks_done),
            QString::number(s.chunks_total),       QString::number(s.fetch1_chunks_done),
            QString::number(s.fetch1_chunks_total), flag(s.copy_hit),
            flag(s.copy_stale),                    QString::number(s.copy_ms),
            QString::number(s.copy_age_secs),
        };
        // Paired with values by position: both lists hold 21 entries, and a new figure needs one
        // in each at the same place. A "/" joins a total to the number before it, so 3 chunks done
        // of 8 read " chunks=3/8".
        const QStringList names{
            QStringLiteral(" fetch1_ms="),  QStringLiteral(" fetch2_ms="),
            QStringLiteral(" open_ms="),    QStringLiteral(" query_ms="),
            QStringLiteral(" attempts="),   QStringLiteral(" pooled="),
            QStringLiteral(" bytes="),      QStringLiteral(" cached="),
            QStringLiteral(" evict_n="),    QStringLiteral(" fetch1_pooled="),
            QStringLiteral(" fetch1_conn="), QStringLiteral(" fetch1_read="),
            QStringLiteral(" fetch1_evict="), QStringLiteral(" chunks="),
            QStringLiteral("/"),            QStringLiteral(" fetch1_chunks="),
            QStringLiteral("/"),            QStringLiteral(" copy_hit="),
            QStringLiteral(" copy_stale="), QStringLiteral(" copy_ms="),
            QStringLiteral(" copy_age="),
        };
        for (qsizetype i = 0; i < names.size(); ++i)
            line += names.at(i) + values.at(i);
    }
    // Shortened to 160 characters here; applyLoad has already logged the full text.
    if (!a.error.isEmpty())
        line += QStringLiteral(" error=") + a.error.left(160);
    return line;
}

// Takes the result by non-const reference because the rows are moved out of it into the model. An
// error, or an answer without rows, returns before that and leaves the model, the shown kind and
// the counts untouched.
void LoadPipeline::applyLoad(LoadResult &r, const QElapsedTimer &loadTimer)
{
    const LibraryAnswer &a = r.answer;
    if (!a.error.isEmpty()) {
        appendTrace(QStringLiteral("applyLoad kind=%1 ERROR %2").arg(loadKindName(a.kind), a.error.left(100)));
        logLibraryError(r, loadTimer);
        Q_EMIT dbError(a.error);
        return;
    }

    if (!a.hasRows)
        return;

    switch (a.kind) {
    case LoadKind::Detail:
        // Returns before the shown kind and mode are set, since the list behind the details is
        // still the one in the model.
        Q_EMIT detailReady(a.detail);
        return;
    case LoadKind::SearchSeries:
        // The answer's kind, not the query's, decides between series and books. The size must be
        // read here, before the rows are moved away below.
        m_view.searchSeriesCount = int(r.rows.size());
        m_view.searchSeries = true;
        break;
    case LoadKind::Search:
        m_view.searchBookCount = int(r.rows.size());
        m_view.searchSeries = false;
        break;
    case LoadKind::Root:
    case LoadKind::Drill:
        break;
    }
    // Set ahead of the rows, so whoever reads shownKind() in reply to the model's change gets the
    // kind that belongs to the new rows.
    m_shownKind = a.kind;
    m_shownMode = r.mode;
    m_model.setRows(std::move(r.rows));
    Q_EMIT countsChanged(countsText(r));
}

// Runs after setRows, since n is taken from the model; a search uses the counts applyLoad has just
// stored in the view state.
QString LoadPipeline::countsText(const LoadResult &r) const
{
    const int n = m_model.rowCount();
    switch (r.answer.kind) {
    case LoadKind::Search:
    case LoadKind::SearchSeries:
        return m_view.searchSeries ? QStringLiteral("%1 series").arg(m_view.searchSeriesCount)
                                   : QStringLiteral("%1 results").arg(m_view.searchBookCount);
    case LoadKind::Drill:
        return QStringLiteral("%1 books").arg(n);
    case LoadKind::Root:
    case LoadKind::Detail:
        break;
    }
    // Reads the mode the load was started with, so the noun fits the rows even if the view's mode
    // has changed since: 12 rows loaded by author give "12 authors".
    switch (r.mode) {
    case Browse::Mode::Books:
        return QStringLiteral("%1 books").arg(n);
    case Browse::Mode::Author:
        return QStringLiteral("%1 authors").arg(n);
    case Browse::Mode::Series:
        return QStringLiteral("%1 series").arg(n);
    case Browse::Mode::Tags:
        return QStringLiteral("%1 tags").arg(n);
    }
    return QString();
}

void LoadPipeline::onLoadTimeout(int gen, LoadKind loadKind)
{
    // Finishing a load does not raise m_loadGen, so the generation alone would also match a load
    // that ended with none started after it; m_loading rules that out.
    if (gen != m_loadGen || !m_loading)
        return;
    const QString kind = loadKindName(loadKind);
    // Time and freshness are read now because startWaiting() below restarts m_loadTimer and
    // overwrites m_lastFresh with those of the next load.
    const qint64 ms = m_loadTimer.elapsed();
    const bool fresh = m_lastFresh;
    appendTrace(QStringLiteral("load TIMEOUT gen=%1 kind=%2 ms=%3").arg(gen).arg(kind).arg(ms));
    // A load given up for a view no longer asked for is not reported as the
    // library's failure: the view asked for loads now and reports its own.
    const bool superseded =
        m_waiting && (loadKind == LoadKind::Detail || !runningAnswersView());
    ++m_loadGen; // the late result is now stale
    // Only a superseded load makes way for the waiting view. If the view wanted the very rows that
    // timed out, it is not tried again: its wait ends here and the error below answers it. When
    // load 7 is superseded, its late result is stale at generation 8 and the next load runs as 9.
    if (!superseded || !startWaiting()) {
        m_loading = false;
        m_waiting = false;
        Q_EMIT loadingChanged(false);
    }
    // Details that time out give a status text only, with no entry in the library log and no
    // dbError.
    if (loadKind == LoadKind::Detail) {
        Q_EMIT statusChanged(QStringLiteral("Book detail timed out — try again"), false, false);
        return;
    }
    const QString message = QStringLiteral(
        "Could not reach the Calibre library (load timed out - the library may be unreachable).");
    // Written for a superseded list load as well; only the dbError below is held back.
    m_log.append(QStringLiteral("library"),
                 QStringLiteral("kind=%1 gen=%2 ms=%3 fresh=%4 :: %5")
                     .arg(kind, QString::number(gen), QString::number(ms), flag(fresh), message));
    if (!superseded)
        Q_EMIT dbError(message);
}
