/*
 * Asks the core on a pool thread whether the library's copies are out of date, and turns a yes
 * into a log line and the stale signal. A probe raises m_probing and hands its call to the
 * watcher; the answer or the timeout, whichever comes first, lowers the flag, and the other then
 * does nothing. The clock started with each probe serves both the spacing and the timeout trace.
 */
#include "store/staleness_probe.h"

#include "core/probe_reply.h"
#include "diagnostics/dev_trace.h"
#include "diagnostics/error_log.h"
#include "settings/app_settings.h"
#include "store/load_pipeline.h"
#include "store/store_core_calls.h"
#include "store/store_timings.h"

#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

StalenessProbe::StalenessProbe(const AppSettings &settings, ErrorLog &log, const LoadPipeline &loads,
                               const StoreTimings &timings, const StoreCoreCalls &calls,
                               QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_log(log)
    , m_loads(loads)
    , m_timings(timings)
    , m_calls(calls)
{
    connect(&m_probeWatcher, &QFutureWatcher<QJsonObject>::finished, this, &StalenessProbe::onProbed);
}

void StalenessProbe::probe()
{
    // A skipped call leaves the spacing clock alone.
    if (m_probing || m_loads.isLoading() || !m_settings.isConfigured())
        return;
    if (m_probeTimer.isValid() && m_probeTimer.elapsed() < m_timings.probeSpacingMs)
        return;
    m_probeTimer.restart();
    m_probing = true;
    const int probeGen = ++m_probeGen;

    // The source and the function pointer are copied out, so the task reads neither m_settings nor
    // m_calls, which the GUI thread may replace meanwhile.
    const QByteArray source = m_settings.sourceJson(false, false).toUtf8();
    const auto probeCall = m_calls.probeStale;
    m_probeWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                               [source, probeCall]() { return probeCall(source); }));
    // A probe that never answers must not keep every later one away.
    QTimer::singleShot(m_timings.probeTimeoutMs, Qt::CoarseTimer, this,
                       [this, probeGen]() { onProbeTimeout(probeGen); });
}

void StalenessProbe::onProbeTimeout(int probeGen)
{
    // An answer does not cancel the timer: if probe 3 was answered and probe 4 is running, 3 != 4
    // leaves probe 4 alone.
    if (!m_probing || probeGen != m_probeGen)
        return;
    appendTrace(QStringLiteral("probe TIMEOUT ms=%1").arg(m_probeTimer.elapsed()));
    // Its late answer finds probing cleared and is dropped.
    m_probing = false;
}

void StalenessProbe::onProbed()
{
    // Without isFinished, result() could block the GUI thread on a newer probe's future.
    if (!m_probing || !m_probeWatcher.isFinished())
        return;
    m_probing = false;
    const ProbeReply reply = ProbeReply::fromReply(m_probeWatcher.result());
    if (!reply.stale)
        return;
    appendTrace(QStringLiteral("metadata copy stale recorded=%1 current=%2").arg(reply.recorded, reply.stamp));
    m_log.append(QStringLiteral("library"),
                 QStringLiteral("metadata copy stale (was %1, now %2), refreshing")
                     .arg(reply.recorded, reply.stamp));
    Q_EMIT stale();
}
