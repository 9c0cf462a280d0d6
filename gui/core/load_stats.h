#ifndef SHELVIX_LOAD_STATS_H
#define SHELVIX_LOAD_STATS_H

// The core's timings and counters of the last library load on the calling
// thread, for the diagnostics line. Names follow the core's keys.

#include <QJsonObject>
#include <QString>

struct LoadStats
{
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

    // Never fails: a missing or mistyped key reads as 0, false or empty. 64-bit
    // numbers are truncated toward zero and read out of range (the core's
    // "unknown age" is 2^64-1) as the lowest 64-bit value; 32-bit counts must
    // be whole and in range, else 0.
    static LoadStats fromJson(const QJsonObject &stats);
};

#endif
