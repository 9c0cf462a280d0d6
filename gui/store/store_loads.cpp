// The load pipeline: one library load at a time on the global thread pool,
// guarded by a generation and a time limit, its rows applied on the GUI thread.

#include "store/shelvix_store.h"

#include "core/envelope.h"
#include "diagnostics/dev_trace.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

// Monotonic, so a change of the wall clock cannot distort the queue time. The epoch is arbitrary:
// only the difference of two readings means something, here one from the GUI thread and one from
// the pool thread.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Diagnostics numbers: truncated toward zero; out of range (the core's
// "unknown age" is 2^64-1) reads as the lowest 64-bit value.
qint64 statInt64(const QJsonObject &stats, const char *key)
{
    const QJsonValue v = stats.value(QLatin1String(key));
    if (!v.isDouble())
        return 0;
    const double d = std::trunc(v.toDouble());
    constexpr double limit = 9223372036854775808.0; // 2^63
    // 2^63 is used because the highest 64-bit value has no exact double. 2^64-1 arrives as the
    // double 2^64, fails d < limit and gives the minimum. The negated form also catches NaN, for
    // which both comparisons are false; casting any of these would be undefined.
    if (!(d >= -limit && d < limit))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

// Stricter than statInt64: a fraction or a value outside int reads as 0 instead of being truncated
// or marked. So 3.0 gives 3, 2.5 gives 0, and NaN gives 0 because it differs from itself.
int statInt(const QJsonObject &stats, const char *key)
{
    const QJsonValue v = stats.value(QLatin1String(key));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (d != std::trunc(d) || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(d);
}

bool statBool(const QJsonObject &stats, const char *key)
{
    return stats.value(QLatin1String(key)).toBool(false);
}

QString statText(const QJsonObject &stats, const char *key)
{
    return stats.value(QLatin1String(key)).toString();
}

// Runs on the pool thread and writes only to r. A key that is missing or of the wrong type becomes
// 0, false or empty text, so a partial stats object never fails the load.
void readStats(const QJsonObject &s, ShelvixStore::LoadResult &r)
{
    r.fetch1_ms = statInt64(s, "fetch1_ms");
    r.fetch2_ms = statInt64(s, "fetch2_ms");
    r.open_ms = statInt64(s, "open_ms");
    r.query_ms = statInt64(s, "query_ms");
    r.bytes = statInt64(s, "bytes");
    r.attempts = statInt(s, "attempts");
    r.pooled = statText(s, "pooled");
    r.fetch1_pooled = statText(s, "fetch1_pooled");
    r.fetch1_connect_ms = statInt64(s, "fetch1_connect_ms");
    r.fetch1_read_ms = statInt64(s, "fetch1_read_ms");
    r.fetch1_evict_n = statInt(s, "fetch1_evict_n");
    r.evict_n = statInt(s, "evict_n");
    r.cached = statBool(s, "cached");
    r.chunks_done = statInt64(s, "chunks_done");
    r.chunks_total = statInt64(s, "chunks_total");
    r.fetch1_chunks_done = statInt64(s, "fetch1_chunks_done");
    r.fetch1_chunks_total = statInt64(s, "fetch1_chunks_total");
    r.copy_hit = statBool(s, "copy_hit");
    r.copy_stale = statBool(s, "copy_stale");
    r.copy_ms = statInt64(s, "copy_ms");
    r.copy_age_secs = statInt64(s, "copy_age_secs");
}

// Keeps a visible value after the name in the space-separated diagnostics line when the text is
// empty.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// Starts one load on the GUI thread and returns at once. It ends in onLoaded or in onLoadTimeout,
// whichever comes first; both check the generation given out here.
void ShelvixStore::startLoad(const QString &kind, const QString &param)
{
    // Navigation refuses requests while a load runs, so this only guards.
    if (m_loading)
        return;
    // Set before loadingChanged goes out, so a slot that calls back in here meets the guard
    // instead of starting a second load.
    m_loading = true;
    const int gen = ++m_loadGen;
    m_loadTimer.start();
    appendTrace(QStringLiteral("load start gen=%1 kind=%2").arg(gen).arg(kind));
    Q_EMIT loadingChanged(true);

    // The fresh request counts for one load: it goes into this source and is then cleared, so the
    // next load is an ordinary one. m_lastFresh keeps it for the log line of a timeout, which has
    // no result to read it from.
    const bool fresh = m_freshPending;
    const bool diag = m_settings.DiagLogging;
    const QString source = m_settings.sourceJson(fresh, diag);
    m_freshPending = false;
    m_lastFresh = fresh;

    QString loadParam = param;
    // A drill takes its target from the drill state and ignores param. Author id 42 becomes
    // "author_books:42"; a tag goes bare, and runLoad tells the cases apart by the prefix.
    if (kind == QLatin1String("drill")) {
        if (m_drillKind == QLatin1String("author"))
            loadParam = QStringLiteral("author_books:%1").arg(m_drillId);
        else if (m_drillKind == QLatin1String("series"))
            loadParam = QStringLiteral("series_books:%1").arg(m_drillId);
        else
            loadParam = m_drillTag;
    }

    const qint64 queuedNs = steadyNowNs();
    // Local copies for the lambda: naming the members inside it would capture the store, whose
    // state the GUI thread may change while the task runs.
    const Sort sort = m_sort;
    const Mode mode = m_mode;
    const QJsonObject searchParams = m_searchParams;
    // The task gets copies only; it never touches the store.
    m_loadWatcher.setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(),
        [source, kind, loadParam, sort, mode, searchParams, diag, gen, fresh, queuedNs]() {
            const qint64 startNs = steadyNowNs();
            LoadResult r = runLoad(source, kind, loadParam, sort, mode, searchParams, diag);
            r.gen = gen;
            r.fresh = fresh;
            r.hasStats = diag;
            // Time spent waiting for a pool thread, in whole milliseconds: 2,900,000 ns reads as
            // 2.
            r.queue_ms = (startNs - queuedNs) / 1000000;
            return r;
        }));

    // Not cancelled when the load is answered. It carries its own generation, by which
    // onLoadTimeout recognizes that it came too late to matter.
    QTimer::singleShot(m_timings.loadTimeoutMs, Qt::CoarseTimer, this,
                       [this, gen, kind]() { onLoadTimeout(gen, kind); });
}

// Runs on the pool thread and uses its arguments only. It picks the core call by kind, then
// unwraps the reply into records; a failure comes back as r.error, and the GUI thread decides what
// to show.
ShelvixStore::LoadResult ShelvixStore::runLoad(const QString &source, const QString &kind,
                                               const QString &param, Sort sort, Mode mode,
                                               const QJsonObject &searchParams, bool diag)
{
    LoadResult r;
    r.kind = kind;
    r.mode = mode;
    // Newest is the plain date order and Oldest the same order reversed, so Oldest sets both
    // byDate and reverse, while Author sets byAuthor alone.
    const bool reverse = sort == Sort::ZToA || sort == Sort::Oldest;
    const bool byAuthor = sort == Sort::Author;
    const bool byDate = sort == Sort::Newest || sort == Sort::Oldest;
    const QByteArray src = source.toUtf8();

    QElapsedTimer callTimer;
    callTimer.start();
    // Stays null for a kind that no branch below knows, which then ends as the same error as a
    // null answer from the core.
    char *reply = nullptr;
    if (kind == QLatin1String("root")) {
        switch (mode) {
        case Mode::Books:
            reply = shelvix_list_books(src.constData(), "", reverse, byAuthor, byDate);
            break;
        case Mode::Author:
            reply = shelvix_browse(src.constData(), "authors", reverse, false);
            break;
        case Mode::Series:
            reply = shelvix_browse(src.constData(), "series", reverse, byAuthor);
            break;
        // Every mode not named above lists tags. readRows and applyLoad have the same default, and
        // the three switches must stay in step: otherwise rows are parsed into one list and shown
        // from another.
        default:
            reply = shelvix_browse(src.constData(), "tags", reverse, false);
            break;
        }
    } else if (kind == QLatin1String("drill")) {
        if (param.startsWith(QLatin1String("author_books:"))
            || param.startsWith(QLatin1String("series_books:"))) {
            // The temporary QByteArray lives until the end of this full expression, so the pointer
            // is valid for the call. Moving constData() into a variable of its own would leave it
            // dangling; the JSON arguments below rely on the same rule.
            reply = shelvix_browse(src.constData(), param.toUtf8().constData(), reverse, byAuthor);
        } else {
            const QJsonObject query{{QStringLiteral("tag"), param},
                                    {QStringLiteral("sort_descending"), reverse}};
            reply = shelvix_search(src.constData(),
                                   QJsonDocument(query).toJson(QJsonDocument::Compact).constData());
        }
    } else if (kind == QLatin1String("search")) {
        const auto text = [&](const char *key) {
            return searchParams.value(QLatin1String(key)).toString().trimmed();
        };
        const QString tag = text("tag");
        const bool expandTag = searchParams.value(QLatin1String("expand_tag")).toBool(false);
        // Expanding applies only when the tag is the sole one of these five texts, blanks being
        // trimmed first. Tag "Fantasy" with expand_tag browses "tag_series:Fantasy" and gives
        // series groups; with a title filled in as well it is an ordinary book search.
        if (expandTag && !tag.isEmpty() && text("query").isEmpty() && text("title").isEmpty()
            && text("author").isEmpty() && text("series").isEmpty()) {
            const QByteArray browseMode = (QStringLiteral("tag_series:") + tag).toUtf8();
            reply = shelvix_browse(src.constData(), browseMode.constData(), reverse, byAuthor);
            // The changed kind makes readRows and applyLoad treat the rows as groups instead of
            // books. Without a reply it stays "search", and the error is logged under that name.
            if (reply)
                r.kind = QStringLiteral("search-series");
        } else {
            QJsonObject query = searchParams;
            // Replaces a sort_descending the caller may have put in: the order comes from the
            // store's sort. The other parameters go to the core untrimmed, as they were given.
            query.insert(QStringLiteral("sort_descending"), reverse);
            reply = shelvix_search(src.constData(),
                                   QJsonDocument(query).toJson(QJsonDocument::Compact).constData());
        }
    } else if (kind == QLatin1String("detail")) {
        bool ok = false;
        const qint64 id = param.toLongLong(&ok);
        // An id that does not parse is asked for as 0, so the core's answer settles the outcome
        // and not a separate error here.
        reply = shelvix_book_detail(src.constData(), ok ? id : 0);
    }
    // Read before the stats call, so it covers the library call alone.
    r.ffi_ms = callTimer.elapsed();

    // Read before the library reply is unwrapped, whether or not there is one.
    if (diag) {
        QJsonValue stats;
        QString statsError;
        // Stats are optional: if they cannot be read, statsError is dropped, the fields keep their
        // initial values and the load goes on.
        if (parseEnvelope(shelvix_last_load_stats(), stats, statsError) && stats.isObject())
            readStats(stats.toObject(), r);
    }

    if (!reply) {
        r.error = QStringLiteral("ffi returned null");
        return r;
    }

    // Unwrapped and read into records here, so the GUI thread only fills the model.
    QElapsedTimer parseTimer;
    parseTimer.start();
    QJsonValue data;
    QString error;
    if (parseEnvelope(reply, data, error)) {
        // An empty array counts as rows, so an empty result still replaces the view. Null or a
        // bare value does not: without an error, applyLoad then leaves the model and the counts as
        // they were.
        r.hasRows = data.isArray() || data.isObject();
        if (r.hasRows)
            readRows(data, r);
    } else {
        r.error = error;
    }
    r.parse_ms = parseTimer.elapsed();
    return r;
}

// By the kind and the mode the load was started for. A list kind answered
// with an object reads as no rows.
void ShelvixStore::readRows(const QJsonValue &data, LoadResult &r)
{
    // Fills just the one list that applyLoad will read for this kind and mode; an unknown kind
    // fills none.
    if (r.kind == QLatin1String("detail")) {
        r.detail = DetailItem::fromJson(data.toObject());
    } else if (r.kind == QLatin1String("root")) {
        switch (r.mode) {
        case Mode::Books:
            r.books = parseBooks(data);
            break;
        case Mode::Author:
        case Mode::Series:
            r.groups = parseGroups(data);
            break;
        default:
            r.tags = parseTags(data);
            break;
        }
    } else if (r.kind == QLatin1String("search-series")) {
        r.groups = parseGroups(data);
    } else if (r.kind == QLatin1String("drill") || r.kind == QLatin1String("search")) {
        r.books = parseBooks(data);
    }
}

// Takes the watcher's result on the GUI thread, drops it if it is outdated, and otherwise applies
// it. The end of loading is announced at a different point for details than for lists.
void ShelvixStore::onLoaded()
{
    // A finish posted for a future the watcher has since left must not block
    // on the one it watches now.
    if (!m_loadWatcher.isFinished())
        return;
    const LoadResult r = m_loadWatcher.result();
    // Not loading: this result was applied already or its load timed out.
    if (r.gen != m_loadGen || !m_loading) {
        appendTrace(QStringLiteral("loaded STALE gen=%1 cur=%2 kind=%3")
                        .arg(r.gen)
                        .arg(m_loadGen)
                        .arg(r.kind));
        return;
    }
    m_loading = false;
    appendTrace(QStringLiteral("loaded gen=%1 kind=%2 ms=%3")
                    .arg(r.gen)
                    .arg(r.kind)
                    .arg(m_loadTimer.elapsed()));
    const bool detail = r.kind == QLatin1String("detail");
    // Details announce the end of loading first, so a receiver of detailReady already finds the
    // store idle. Lists announce it after applyLoad, so a receiver finds the new rows in the
    // model.
    if (detail)
        Q_EMIT loadingChanged(false);

    QElapsedTimer applyTimer;
    applyTimer.start();
    applyLoad(r);
    // Includes the time of slots connected directly to the signals applyLoad sends, since they run
    // inside it.
    const qint64 applyMs = applyTimer.elapsed();
    const qint64 totalMs = m_loadTimer.elapsed();

    if (m_settings.DiagLogging) {
        // For a failed list load this is the row count of the earlier view, because applyLoad
        // leaves the model alone on an error.
        const int rows = detail ? (r.error.isEmpty() ? 1 : 0) : m_model.rowCount();
        m_log.append(QStringLiteral("diag"), diagLine(r, applyMs, totalMs, rows));
    }
    if (!detail)
        Q_EMIT loadingChanged(false);
}

// Builds one log line: the timings of the load first, then the core's stats if it collected them,
// then the error.
QString ShelvixStore::diagLine(const LoadResult &r, qint64 applyMs, qint64 totalMs, int rows) const
{
    QString line = QStringLiteral("gen=%1 kind=%2 fresh=%3 queue_ms=%4 ffi_ms=%5 parse_ms=%6 "
                                  "apply_ms=%7 total_ms=%8 rows=%9")
                       .arg(QString::number(r.gen), r.kind, flag(r.fresh),
                            QString::number(r.queue_ms), QString::number(r.ffi_ms),
                            QString::number(r.parse_ms), QString::number(applyMs),
                            QString::number(totalMs), QString::number(rows));
    // hasStats is the logging setting at the start of the load, while onLoaded tests the present
    // one. Logging switched on during a load therefore gives a line with the timings alone.
    if (r.hasStats) {
        // Filled in one pass so a "%" in a pooled text stays as it is.
        const QStringList values{
            QString::number(r.fetch1_ms),          QString::number(r.fetch2_ms),
            QString::number(r.open_ms),            QString::number(r.query_ms),
            QString::number(r.attempts),           orDash(r.pooled),
            QString::number(r.bytes),              flag(r.cached),
            QString::number(r.evict_n),            orDash(r.fetch1_pooled),
            QString::number(r.fetch1_connect_ms),  QString::number(r.fetch1_read_ms),
            QString::number(r.fetch1_evict_n),     QString::number(r.chunks_done),
            QString::number(r.chunks_total),       QString::number(r.fetch1_chunks_done),
            QString::number(r.fetch1_chunks_total), flag(r.copy_hit),
            flag(r.copy_stale),                    QString::number(r.copy_ms),
            QString::number(r.copy_age_secs),
        };
        // Paired with values by index, so an entry must be added to both lists at the same place.
        // The "/" entries join a count to its total: 3 and 10 print as " chunks=3/10".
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
    if (!r.error.isEmpty())
        line += QStringLiteral(" error=") + r.error.left(160);
    return line;
}

// Puts a current result on screen. An error or a reply without rows returns early and keeps the
// rows shown so far.
void ShelvixStore::applyLoad(const LoadResult &r)
{
    if (!r.error.isEmpty()) {
        appendTrace(QStringLiteral("applyLoad kind=%1 ERROR %2").arg(r.kind, r.error.left(100)));
        m_log.append(QStringLiteral("library"),
                     QStringLiteral("kind=%1 gen=%2 ms=%3 :: %4")
                         .arg(r.kind, QString::number(r.gen),
                              QString::number(m_loadTimer.elapsed()), r.error));
        Q_EMIT dbError(r.error);
        return;
    }

    if (!r.hasRows)
        return;

    // Turns the records into the parallel lists the model takes: index i of each list must
    // describe the same group, so all four grow together in one loop.
    const auto setGroups = [this](const QList<GroupRow> &groups) {
        QStringList names, subtitles, paths;
        QList<qint64> ids;
        names.reserve(groups.size());
        subtitles.reserve(groups.size());
        paths.reserve(groups.size());
        ids.reserve(groups.size());
        for (const GroupRow &g : groups) {
            names << g.name;
            subtitles << g.subtitle;
            ids << g.id;
            paths << g.firstBookPath;
        }
        m_model.setGroups(names, subtitles, ids, paths, false);
    };

    if (r.kind == QLatin1String("detail")) {
        // Details pass through by signal and touch neither the model nor the counts, so the list
        // behind them stays.
        Q_EMIT detailReady(r.detail);
        return;
    }
    if (r.kind == QLatin1String("root")) {
        // Read by the mode the load was started for, whatever the store's is now.
        switch (r.mode) {
        case Mode::Books:
            m_model.setBooks(r.books);
            break;
        case Mode::Author:
        case Mode::Series:
            setGroups(r.groups);
            break;
        default: {
            QStringList names, subtitles;
            QList<qint64> ids;
            for (const TagRow &t : r.tags) {
                names << t.name;
                subtitles << t.subtitle;
                ids << t.id;
            }
            m_model.setGroups(names, subtitles, ids, QStringList(), true);
            break;
        }
        }
    } else if (r.kind == QLatin1String("search-series")) {
        m_searchSeriesCount = int(r.groups.size());
        // The search state is set before countsChanged goes out, so its receivers find it matching
        // the new rows.
        m_searchSeries = true;
        setGroups(r.groups);
    } else if (r.kind == QLatin1String("drill") || r.kind == QLatin1String("search")) {
        // A drill shows books in the same way but leaves the search count and flag alone, so they
        // keep the values of the last search.
        if (r.kind == QLatin1String("search")) {
            m_searchBookCount = int(r.books.size());
            m_searchSeries = false;
        }
        m_model.setBooks(r.books);
    }
    Q_EMIT countsChanged(countsText(r));
}

// Gives up waiting for a load; the pool task itself is not stopped and may still finish later.
void ShelvixStore::onLoadTimeout(int gen, const QString &kind)
{
    // Both tests are needed: with load 7 answered and load 8 running the generation differs, and
    // with load 7 answered and nothing started since, only m_loading tells.
    if (gen != m_loadGen || !m_loading)
        return;
    appendTrace(QStringLiteral("load TIMEOUT gen=%1 kind=%2 ms=%3")
                    .arg(gen)
                    .arg(kind)
                    .arg(m_loadTimer.elapsed()));
    ++m_loadGen; // the late result is now stale
    m_loading = false;
    Q_EMIT loadingChanged(false);
    // A detail timeout is a status text only: no dbError and no entry in the error log, as the
    // list on screen is still good. Other kinds are logged first and then reported as a library
    // error.
    if (kind == QLatin1String("detail")) {
        Q_EMIT statusChanged(QStringLiteral("Book detail timed out — try again"), false, false);
        return;
    }
    const QString message = QStringLiteral(
        "Could not reach the Calibre library (load timed out - the library may be unreachable).");
    m_log.append(QStringLiteral("library"),
                 QStringLiteral("kind=%1 gen=%2 ms=%3 fresh=%4 :: %5")
                     .arg(kind, QString::number(gen), QString::number(m_loadTimer.elapsed()),
                          flag(m_lastFresh), message));
    Q_EMIT dbError(message);
}
