#ifndef SHELVIX_STORE_CORE_CALLS_H
#define SHELVIX_STORE_CORE_CALLS_H

// The boundary calls of the cover and probe tasks, replaceable so tests can
// hold a call open or count calls. Both run on pool threads; the defaults
// call the core.

#include <QByteArray>
#include <QJsonObject>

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

#endif
