#include "app/selftest.h"

#include <QJsonDocument>
#include <QString>

#include <cstdio>

#include "core/library_calls.h"

int runSelftest()
{
    const CoreVersion version = coreVersion();
    if (!version.ok) {
        const QByteArray line = "version failed: " + version.error.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return 1;
    }
    const QByteArray json = QJsonDocument(version.fields).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
    return 0;
}
