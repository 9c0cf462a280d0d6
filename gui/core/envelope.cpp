/*
 * Takes over what the core allocated: a reply string is copied, released and then unwrapped, a
 * byte buffer is copied and released. The short overloads pass the core's own release functions to
 * the longer ones, which do the work. After either call the caller must not use the pointer it
 * passed in.
 */
#include "core/envelope.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

bool parseEnvelope(const char *raw, QJsonValue &data, QString &error)
{
    return parseEnvelope(raw, data, error, &shelvix_free_string);
}

bool parseEnvelope(const char *raw, QJsonValue &data, QString &error,
                   CoreStringRelease release)
{
    if (!raw) {
        error = QStringLiteral("ffi returned null");
        return false;
    }
    // Copy first and release at once, so no path below can keep or leak it.
    const QByteArray text(raw);
    release(const_cast<char *>(raw));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("bad ffi json: ") + parseError.errorString();
        return false;
    }
    // Valid JSON can still be the wrong shape: [1] parses but has no keys to look up.
    if (!doc.isObject()) {
        error = QStringLiteral("bad ffi envelope");
        return false;
    }
    const QJsonObject envelope = doc.object();
    const auto ok = envelope.constFind(QLatin1String("ok"));
    // The key's presence decides, not its value: {"ok": null} is a success with null data, and
    // "ok" wins over an "error" beside it.
    if (ok != envelope.constEnd()) {
        data = ok.value();
        return true;
    }
    error = envelope.value(QLatin1String("error")).toString(QStringLiteral("unknown ffi error"));
    return false;
}

QByteArray takeCoreBytes(ShelvixBytes buf)
{
    return takeCoreBytes(buf, &shelvix_free_bytes);
}

QByteArray takeCoreBytes(ShelvixBytes buf, CoreBytesRelease release)
{
    QByteArray bytes;
    if (buf.ptr && buf.len != 0)
        bytes = QByteArray(reinterpret_cast<const char *>(buf.ptr), qsizetype(buf.len));
    // Handed back unchanged: the core frees what it allocated, also {ptr, 0}.
    release(buf);
    return bytes;
}
