#ifndef SHELVIX_SHELVIX_STORE_H
#define SHELVIX_SHELVIX_STORE_H

// The GUI's central state: the settings as the running program uses them, the
// list model behind both views, the navigation state, the one library load
// that may run at a time, the cover caches and the e-reader flows. Lives on
// the GUI thread; every call into the core runs as a task on Qt's global
// thread pool and comes back through a future watcher.

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

#include "settings/app_settings.h"
#include "library/book_model.h"
#include "core/book_rows.h"
#include "store/cover_disk_cache.h"
#include "diagnostics/error_log.h"

// The store's delays and limits. Only tests change them.
struct StoreTimings
{
    int loadTimeoutMs = 45000;   // a load still running after this is abandoned
    int coverBatchMs = 120;      // finished covers wait this long to reach the model together
    int probeSpacingMs = 30000;  // from the start of one staleness probe to the next
    int probeTimeoutMs = 45000;  // a probe that has not answered by then no longer blocks the next
};

// The boundary calls of the cover and probe tasks, replaceable so tests can
// hold a call open or count calls. Both run on pool threads; the defaults
// call the core.
struct StoreCoreCalls
{
    // The cover bytes for a key (empty when there is none).
    QByteArray (*fetchCover)(const QByteArray &source, const QByteArray &path);
    // The whole reply object of the probe entry (empty when there is none).
    QJsonObject (*probeStale)(const QByteArray &source);

    // The core's entries: the defaults.
    static StoreCoreCalls core();
    static QByteArray coreFetchCover(const QByteArray &source, const QByteArray &path);
    static QJsonObject coreProbeStale(const QByteArray &source);
};

class ShelvixStore : public QObject
{
    Q_OBJECT

public:
    enum class Mode : int { Books = 0, Author = 1, Series = 2, Tags = 3 };
    Q_ENUM(Mode)
    enum class Sort : int { Author = 0, AToZ = 1, ZToA = 2, Newest = 3, Oldest = 4 };
    Q_ENUM(Sort)

    // What a load task hands back. mode is the browse mode the load was
    // started for: a result's rows are always read by it. The rows arrive
    // already read into records, so the GUI thread only hands them over.
    struct LoadResult
    {
        QString kind;
        QString error;
        int gen = 0;
        Mode mode = Mode::Books;
        bool hasRows = false; // the reply's data was an array or an object
        QList<BookRecord> books;
        QList<GroupRow> groups;
        QList<TagRow> tags;
        DetailItem detail;
        qint64 queue_ms = 0;
        qint64 ffi_ms = 0;
        qint64 parse_ms = 0;
        qint64 fetch1_ms = 0;
        qint64 fetch2_ms = 0;
        qint64 open_ms = 0;
        qint64 query_ms = 0;
        qint64 bytes = 0;
        int attempts = 0;
        QString pooled;
        QString fetch1_pooled;
        qint64 fetch1_connect_ms = 0;
        qint64 fetch1_read_ms = 0;
        int fetch1_evict_n = 0;
        int evict_n = 0;
        bool cached = false;
        qint64 chunks_done = 0;
        qint64 chunks_total = 0;
        qint64 fetch1_chunks_done = 0;
        qint64 fetch1_chunks_total = 0;
        bool copy_hit = false;
        bool copy_stale = false;
        qint64 copy_ms = 0;
        qint64 copy_age_secs = 0;
        bool fresh = false;
        bool hasStats = false;
    };

    explicit ShelvixStore(QObject *parent = nullptr);
    ~ShelvixStore() override;

    const AppSettings &settings() const { return m_settings; }
    BookModel *model() { return &m_model; }
    Mode mode() const { return m_mode; }
    Sort sort() const { return m_sort; }
    QString drillKind() const { return m_drillKind; }
    bool searchActive() const { return m_searchActive; }
    bool searchSeries() const { return m_searchSeries; }
    bool isLoading() const { return m_loading; }
    int loadGeneration() const { return m_loadGen; }
    int viewGeneration() const { return m_viewGen; }

    // Before the first reload only: no load, no signal, no save.
    void setInitialView(Mode mode, Sort sort);
    void setInitialView(int mode, int sort);
    // Writes mode, sort and viewMode ("grid" or "list") into the settings and saves them.
    bool saveViewSettings(const QString &viewMode);
    // Replaces the settings; the caller follows with reload(true). A running
    // load of another library is given up (loadingChanged(false)).
    void setSettings(const AppSettings &settings);
    // True when the current view lists books, false for a list of groups.
    bool showsBooks() const;

    static void logStartup(ErrorLog &log, const QString &version, const AppSettings &settings);

    void setTimingsForTest(const StoreTimings &timings) { m_timings = timings; }
    void setCoreCallsForTest(const StoreCoreCalls &calls) { m_calls = calls; }

public Q_SLOTS:
    void reload(bool fresh = false);
    void reloadView(bool fresh);
    void probeMetadataStale();
    void setMode(ShelvixStore::Mode m);
    void setSort(ShelvixStore::Sort s);
    void drillAuthor(qlonglong id, const QString &title);
    void drillSeries(qlonglong id, const QString &title);
    void drillTag(const QString &tag);
    void exitDrill();
    void exitSearch();
    void runSearch(const QJsonObject &params);
    void requestDetail(qlonglong id);
    void openOnKobo(qlonglong id, const QString &title, const QString &author);
    void openKoboPath(const QString &path);
    void syncOnKobo(qlonglong id, const QString &title);
    void answerHandoff(bool install);

Q_SIGNALS:
    void countsChanged(const QString &text);
    void statusChanged(const QString &text, bool kobo, bool ok);
    void loadingChanged(bool loading);
    void dbError(const QString &message);
    void koboOutcome(const QJsonObject &outcome);
    void koboResolved(const QJsonObject &resolution);
    void koboProgress(const QString &title, qlonglong done, qlonglong total);
    void handoffOffer(const QString &ip);
    void detailReady(const DetailItem &detail);

private Q_SLOTS:
    void onLoaded();
    void onStaleProbed();
    void onLoadTimeout(int gen, const QString &kind);
    void onHandoffChecked();
    void onHandoffEnsured();
    void onKoboPoll();
    void onCoverNeeded(const QString &path);
    void onCoverBatch(const QString &path, const QImage &img);
    void flushCovers();

private:
    struct PendingKoboOpen
    {
        qint64 id = -1;
        QString title;
        QString author;
        QString ip;
    };
    using CoverResult = QPair<QString, QImage>;

    void startLoad(const QString &kind, const QString &param);
    static LoadResult runLoad(const QString &source, const QString &kind, const QString &param,
                              Sort sort, Mode mode, const QJsonObject &searchParams, bool diag);
    static void readRows(const QJsonValue &data, LoadResult &r);
    void applyLoad(const LoadResult &r);
    QString diagLine(const LoadResult &r, qint64 applyMs, qint64 totalMs, int rows) const;
    QString countsText(const LoadResult &r) const;
    void reloadCurrentView();

    void fetchCover(const QString &path, int gen);
    void onCoverFetched(QFutureWatcher<CoverResult> *watcher, int gen);
    void onProbeTimeout(int probeGen);
    void abandonLoad();

    // Declaration order is construction order.
    AppSettings m_settings;
    BookModel m_model;
    ErrorLog m_log;
    Mode m_mode = Mode::Books;
    Sort m_sort = Sort::Newest;
    bool m_loading = false;
    bool m_freshPending = false;
    bool m_searchActive = false;
    QString m_drillKind;
    qint64 m_drillId = -1;
    QString m_drillTag;
    QJsonObject m_searchParams;
    int m_searchBookCount = 0;
    bool m_searchSeries = false;
    int m_searchSeriesCount = 0;
    QSet<QString> m_inFlight;
    QHash<QString, QImage> m_memoryCache;
    // Shared with the cover tasks, so a task still running when the store
    // goes away writes into a cache that is still there.
    std::shared_ptr<CoverDiskCache> m_diskCache;
    QList<QString> m_arrivalOrder;
    qint64 m_cachedBytes = 0;
    int m_inFlightCount = 0;
    int m_viewGen = 0;
    QList<CoverResult> m_pendingBatch;
    bool m_flushScheduled = false;
    PendingKoboOpen m_pendingOpen;
    bool m_checkPending = false;
    QString m_lastTitle;
    QTimer m_progressTimer;
    bool m_copyRunning = false;
    QString m_copyTitle;
    QFutureWatcher<LoadResult> m_loadWatcher;
    QFutureWatcher<QJsonObject> m_probeWatcher;
    QElapsedTimer m_probeTimer;
    bool m_probing = false;
    int m_probeGen = 0;
    int m_loadGen = 0;
    QElapsedTimer m_loadTimer;
    bool m_lastFresh = false;
    StoreTimings m_timings;
    StoreCoreCalls m_calls = StoreCoreCalls::core();
};

#endif
