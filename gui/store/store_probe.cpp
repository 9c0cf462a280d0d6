// The staleness probe: when the window comes back to the front, ask the core
// whether the library's database changed behind its copies, and if so load
// the current view again past its caches.

#include "store/shelvix_store.h"

#include "diagnostics/dev_trace.h"
#include "shelvix_ffi.h"

#include <QJsonDocument>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>

QJsonObject StoreCoreCalls::coreProbeStale(const QByteArray &source)
{
    char *reply = shelvix_probe_metadata_stale(source.constData());
    if (!reply)
        return QJsonObject();
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(reply)).object();
    shelvix_free_string(reply);
    return object;
}

void ShelvixStore::probeMetadataStale()
{
    // A skipped call leaves the spacing clock alone.
    if (m_probing || m_loading || !m_settings.isConfigured())
        return;
    if (m_probeTimer.isValid() && m_probeTimer.elapsed() < m_timings.probeSpacingMs)
        return;
    m_probeTimer.restart();
    m_probing = true;
    const int probeGen = ++m_probeGen;

    const QByteArray source = m_settings.sourceJson(false, false).toUtf8();
    const auto probe = m_calls.probeStale;
    m_probeWatcher.setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [source, probe]() { return probe(source); }));
    // A probe that never answers must not keep every later one away.
    QTimer::singleShot(m_timings.probeTimeoutMs, Qt::CoarseTimer, this,
                       [this, probeGen]() { onProbeTimeout(probeGen); });
}

void ShelvixStore::onProbeTimeout(int probeGen)
{
    if (!m_probing || probeGen != m_probeGen)
        return;
    appendTrace(QStringLiteral("probe TIMEOUT ms=%1").arg(m_probeTimer.elapsed()));
    // Its late answer finds probing cleared and is dropped.
    m_probing = false;
}

void ShelvixStore::onStaleProbed()
{
    if (!m_probing || !m_probeWatcher.isFinished())
        return;
    m_probing = false;
    const QJsonObject data = m_probeWatcher.result().value(QLatin1String("ok")).toObject();
    if (data.isEmpty())
        return;
    // Only an integral number counts: true or "1" read as not stale.
    const QJsonValue stale = data.value(QLatin1String("stale"));
    const double value = stale.isDouble() ? stale.toDouble() : 0.0;
    if (value == 0.0 || value != std::trunc(value) || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return;
    const QString recorded = data.value(QLatin1String("recorded")).toString();
    const QString stamp = data.value(QLatin1String("stamp")).toString();
    appendTrace(QStringLiteral("metadata copy stale recorded=%1 current=%2").arg(recorded, stamp));
    m_log.append(QStringLiteral("library"),
                 QStringLiteral("metadata copy stale (was %1, now %2), refreshing").arg(recorded, stamp));
    reloadView(true);
}
