/*
 * Asks the core for its version once, then writes either the fields as JSON to stdout or the error
 * to stderr.
 */
#include "app/selftest.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

#include "core/compact_json.h"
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
    const QByteArray json = compactJson(version.fields);
    // Written by length, so no newline is added here.
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
    return 0;
}
