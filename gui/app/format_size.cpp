#include "app/format_size.h"

#include <algorithm>

QString formatSize(qint64 bytes)
{
    constexpr qint64 kMiB = 1048576;
    if (bytes > kMiB)
        return QStringLiteral("%1 MB").arg(double(bytes) / double(kMiB), 0, 'f', 1);
    // A copy that has only just begun still reads as something under way.
    return QStringLiteral("%1 KB").arg(std::max<qint64>(bytes / 1024, 1));
}
