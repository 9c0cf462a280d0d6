#ifndef SHELVIX_ENVELOPE_H
#define SHELVIX_ENVELOPE_H

// The GUI's half of the core's call boundary: unwrapping the replies and
// taking over the cover buffer. Stateless, so callable from any thread.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include "shelvix_ffi.h"

// Unwraps a reply envelope. True: data holds the "ok" value (any JSON type)
// and error is untouched. False: error holds the reason and data is untouched.
// raw is released in every case (nothing to release when it is null).
bool parseEnvelope(const char *raw, QJsonValue &data, QString &error);

// Copies the cover buffer (empty when there is no image) and releases it.
QByteArray takeCoreBytes(ShelvixBytes buf);

// The same with the release function given, so the release can be observed.
using CoreStringRelease = void (*)(char *);
using CoreBytesRelease = void (*)(ShelvixBytes);
bool parseEnvelope(const char *raw, QJsonValue &data, QString &error,
                   CoreStringRelease release);
QByteArray takeCoreBytes(ShelvixBytes buf, CoreBytesRelease release);

#endif
