#include "store/store_core_calls.h"

#include "core/library_calls.h"

namespace {

// The size the views show covers at; the core scales to fit it.
constexpr quint32 kCoverWidth = 187;
constexpr quint32 kCoverHeight = 240;

} // namespace

StoreCoreCalls StoreCoreCalls::core()
{
    return StoreCoreCalls{&StoreCoreCalls::coreFetchCover, &StoreCoreCalls::coreProbeStale};
}

QByteArray StoreCoreCalls::coreFetchCover(const QByteArray &source, const QByteArray &path)
{
    return ::fetchCover(source, path, kCoverWidth, kCoverHeight);
}

QJsonObject StoreCoreCalls::coreProbeStale(const QByteArray &source)
{
    return probeStaleReply(source);
}
