#include "core/json_numbers.h"

#include <QCborValue>

#include <cmath>

std::optional<qint64> wholeNumber(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    const double whole = std::trunc(value);
    // Written so that NaN fails too: casting an out-of-range double is undefined.
    if (!(whole >= -limit && whole < limit))
        return std::nullopt;
    return static_cast<qint64>(whole);
}

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // The JSON parser keeps integer literals that fit as integers.
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (number.isInteger())
        return number.toInteger();
    return wholeNumber(number.toDouble());
}
