#ifndef SHELVIX_JSON_NUMBERS_H
#define SHELVIX_JSON_NUMBERS_H

// Numbers of the core's replies read as 64-bit integers. Each reader of a
// field adds its own rule for "nothing": a clamp, a marker or a default.

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

// The value truncated toward zero when it is finite and fits in qint64;
// nothing for NaN, the infinities and anything outside [-2^63, 2^63).
std::optional<qint64> wholeNumber(double value);

// A JSON number the same way, but an integer the parser kept as one comes
// back exactly, also past 2^53 where a double would round it. Nothing for a
// value that is not a number (a string of digits, a bool, null, missing).
std::optional<qint64> jsonInteger(const QJsonValue &value);

#endif
