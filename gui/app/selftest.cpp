#include "app/selftest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdio>

#include "core/envelope.h"
#include "shelvix_ffi.h"

int runSelftest()
{
    QJsonValue data;
    QString error;
    if (!parseEnvelope(shelvix_version(), data, error)) {
        const QByteArray line = "version failed: " + error.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return 1;
    }
    const QByteArray json = QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
    return 0;
}
