#ifndef SHELVIX_STALENESS_PROBE_H
#define SHELVIX_STALENESS_PROBE_H

// The staleness probe: when the window comes back to the front, ask the core
// whether the library's database changed behind its copies. At most one
// probe runs, none during a load or without a library, and one start per
// spacing. GUI thread only; the probe task works on a copy of the source.

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QObject>

class AppSettings;
class ErrorLog;
class LoadPipeline;
struct StoreCoreCalls;
struct StoreTimings;

class StalenessProbe : public QObject
{
    Q_OBJECT

public:
    StalenessProbe(const AppSettings &settings, ErrorLog &log, const LoadPipeline &loads,
                   const StoreTimings &timings, const StoreCoreCalls &calls,
                   QObject *parent = nullptr);

    void probe();

Q_SIGNALS:
    // The database changed: the current view is to be loaded again past the
    // caches. The log line is written already.
    void stale();

private:
    void onProbed();
    void onProbeTimeout(int probeGen);

    const AppSettings &m_settings;
    ErrorLog &m_log;
    const LoadPipeline &m_loads;
    const StoreTimings &m_timings;
    const StoreCoreCalls &m_calls;
    QFutureWatcher<QJsonObject> m_probeWatcher;
    QElapsedTimer m_probeTimer;
    bool m_probing = false;
    int m_probeGen = 0;
};

#endif
