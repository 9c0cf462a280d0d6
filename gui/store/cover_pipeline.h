#ifndef SHELVIX_COVER_PIPELINE_H
#define SHELVIX_COVER_PIPELINE_H

// Covers for the views: the memory cache, the disk cache, then at most a few
// background calls of the core; finished covers reach the model in batches.
// GUI thread only; the cover tasks share nothing with it but the disk cache.

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>

class AppSettings;
class BookModel;
class CoverDiskCache;
struct StoreCoreCalls;
struct StoreTimings;
struct NavigationState;

class CoverPipeline : public QObject
{
    Q_OBJECT

public:
    CoverPipeline(const AppSettings &settings, BookModel &model, const NavigationState &view,
                  const StoreTimings &timings, const StoreCoreCalls &calls,
                  QObject *parent = nullptr);
    ~CoverPipeline() override;

    // A view asked for a cover that the model does not hold.
    void onCoverNeeded(const QString &path);

private:
    using CoverResult = QPair<QString, QImage>;

    void fetchCover(const QString &path, int gen);
    void onCoverFetched(const CoverResult &result, int gen);
    void onCoverBatch(const QString &path, const QImage &img);
    void flushCovers();

    const AppSettings &m_settings;
    BookModel &m_model;
    const NavigationState &m_view;
    const StoreTimings &m_timings;
    const StoreCoreCalls &m_calls;
    QSet<QString> m_inFlight;
    QHash<QString, QImage> m_memoryCache;
    // Shared with the cover tasks, so a task still running when the store
    // goes away writes into a cache that is still there.
    std::shared_ptr<CoverDiskCache> m_diskCache;
    QList<QString> m_arrivalOrder;
    qint64 m_cachedBytes = 0;
    int m_inFlightCount = 0;
    QList<CoverResult> m_pendingBatch;
    bool m_flushScheduled = false;
};

#endif
