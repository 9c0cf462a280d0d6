/*
 * Brings a requested cover to the model from whichever source has it first. An image from memory,
 * disk or a finished task ends in onCoverBatch, which files it as the newest in memory and queues
 * it until a single-shot timer hands the whole queue to the model. A path stays in m_inFlight from
 * fetchCover to onCoverFetched, so repeated requests for it start one task only. m_memoryCache,
 * m_arrivalOrder and m_cachedBytes describe the same images and must change together.
 */
#include "store/cover_pipeline.h"

#include "app/pool_call.h"
#include "store/book_model.h"
#include "settings/app_settings.h"
#include "store/cover_disk_cache.h"
#include "store/store_core_calls.h"
#include "store/store_timings.h"
#include "store/navigation_state.h"

#include <QTimer>

namespace {

constexpr int kMaxCoverCalls = 6;
constexpr qint64 kMemoryCap = 268435456; // 256 MiB of decoded images
} // namespace

CoverPipeline::CoverPipeline(const AppSettings &settings, BookModel &model, const NavigationState &view,
                             const StoreTimings &timings, const StoreCoreCalls &calls,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_model(model)
    , m_view(view)
    , m_timings(timings)
    , m_calls(calls)
    , m_diskCache(std::make_shared<CoverDiskCache>(coverCacheDirPath(), 268435456LL))
{
}

// Running cover tasks are neither cancelled nor waited for: each holds its
// own reference to the disk cache, and its watcher goes with this object.
CoverPipeline::~CoverPipeline() = default;

void CoverPipeline::onCoverNeeded(const QString &path)
{
    if (path.isEmpty() || m_inFlight.contains(path))
        return;
    const auto hit = m_memoryCache.constFind(path);
    if (hit != m_memoryCache.constEnd()) {
        // The copy is needed: onCoverBatch takes a reference and erases this very entry before
        // inserting it again, so a reference into the hash would dangle. QImage shares its pixels,
        // so copying is cheap.
        onCoverBatch(path, QImage(*hit));
        return;
    }
    QByteArray bytes;
    if (m_diskCache->load(path, bytes)) {
        const QImage image = QImage::fromData(bytes);
        // A file that does not decode counts as a miss, and the bytes of a later fetch replace it.
        if (!image.isNull()) {
            onCoverBatch(path, image);
            return;
        }
    }
    // Over the limit the request is dropped, not queued: the row asks again
    // when it is next painted, and by then it may be off screen.
    if (m_inFlightCount < kMaxCoverCalls)
        fetchCover(path, m_view.viewGen);
}

void CoverPipeline::fetchCover(const QString &path, int gen)
{
    m_inFlight.insert(path);
    ++m_inFlightCount;
    const QByteArray source = m_settings.sourceJson(false, false).toUtf8();
    const QByteArray key = path.toUtf8();
    const std::shared_ptr<CoverDiskCache> disk = m_diskCache;
    const auto fetch = m_calls.fetchCover;

    runOnPool(
        this,
        [source, key, path, disk, fetch]() {
            const QByteArray bytes = fetch(source, key);
            QImage image;
            // Empty bytes leave the image null, but the result still goes back so that
            // onCoverFetched can release the path.
            if (!bytes.isEmpty()) {
                disk->store(path, bytes);
                image = QImage::fromData(bytes);
            }
            return CoverResult(path, image);
        },
        [this, gen](const CoverResult &result) { onCoverFetched(result, gen); });
}

void CoverPipeline::onCoverFetched(const CoverResult &result, int gen)
{
    // Released before any check of the result: a stale or null cover must free its slot too, or
    // six of them would stop all further fetches.
    m_inFlight.remove(result.first);
    --m_inFlightCount;
    // A cover for a view that has been left stays on disk only.
    if (gen == m_view.viewGen)
        onCoverBatch(result.first, result.second);
}

void CoverPipeline::onCoverBatch(const QString &path, const QImage &img)
{
    if (img.isNull())
        return;
    // Taking an existing entry out first keeps its bytes from being counted twice and moves the
    // path to the young end of the order.
    const auto old = m_memoryCache.find(path);
    if (old != m_memoryCache.end()) {
        m_cachedBytes -= old->sizeInBytes();
        m_memoryCache.erase(old);
        m_arrivalOrder.removeOne(path);
    }
    m_memoryCache.insert(path, img);
    m_arrivalOrder.append(path);
    m_cachedBytes += img.sizeInBytes();
    // With 250 MiB held, a new 10 MiB image makes 260, so the oldest go until at most 256 remain.
    // An image larger than the cap evicts itself as well, yet still reaches the model through the
    // batch below.
    while (m_cachedBytes > kMemoryCap && !m_arrivalOrder.isEmpty()) {
        const QString oldest = m_arrivalOrder.takeFirst();
        const auto evicted = m_memoryCache.find(oldest);
        if (evicted != m_memoryCache.end()) {
            m_cachedBytes -= evicted->sizeInBytes();
            m_memoryCache.erase(evicted);
        }
    }

    m_pendingBatch.append(CoverResult(path, img));
    // The first image of a batch starts the timer and later ones join it, so a steady stream
    // cannot keep postponing the flush.
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        QTimer::singleShot(m_timings.coverBatchMs, Qt::PreciseTimer, this,
                           &CoverPipeline::flushCovers);
    }
}

void CoverPipeline::flushCovers()
{
    m_flushScheduled = false;
    if (m_pendingBatch.isEmpty())
        return;
    m_model.applyCovers(m_pendingBatch);
    m_pendingBatch.clear();
}
