// Numbers read as 64-bit integers: JSON values as the parser hands them over
// (integers kept exact, the rest as doubles), and plain doubles, at the
// edges where precision or the 64-bit range runs out.

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

#include "core/json_numbers.h"

namespace {

constexpr qint64 kMin = std::numeric_limits<qint64>::min();
// 2^63 is a power of two and so exact as a double. The largest qint64, 2^63-1, is not: converted
// to double it rounds up to 2^63, which is why the upper limit has to exclude this value.
constexpr double kTwo63 = 9223372036854775808.0;

} // namespace

// Tests two readers that share one rule: cut the fraction toward zero and give an empty optional
// when the result does not fit 64 bits. jsonInteger starts from parsed JSON, wholeNumber from a
// double.
class JsonNumbersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // member: the text after "v": in an object, or empty for no member.
    void jsonInteger_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("small") << QByteArray("42") << true << qint64(42);
        QTest::newRow("negative") << QByteArray("-7") << true << qint64(-7);
        QTest::newRow("whole as decimal") << QByteArray("5.0") << true << qint64(5);
        QTest::newRow("fraction cut") << QByteArray("1.9") << true << qint64(1);
        // Tells cutting from flooring: -1.9 gives -1, where rounding down would give -2.
        QTest::newRow("negative fraction toward zero") << QByteArray("-1.9") << true << qint64(-1);
        QTest::newRow("exponent") << QByteArray("1.5e3") << true << qint64(1500);
        // A double would round this to 2^53.
        QTest::newRow("2^53+1 exact") << QByteArray("9007199254740993") << true
                                      << qint64(9007199254740993LL);
        // The largest double below 2^63. Doubles are 1024 apart in this range, so this value
        // survives either way of storing it.
        QTest::newRow("2^63-1024") << QByteArray("9223372036854774784") << true
                                   << qint64(9223372036854774784LL);
        // Passes only if the integer is kept exact. Read through a double it would become 2^63 and
        // be refused.
        QTest::newRow("largest qint64") << QByteArray("9223372036854775807") << true
                                        << std::numeric_limits<qint64>::max();
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("2^63 as decimal") << QByteArray("9223372036854775808.0") << false << qint64(0);
        // The range is lopsided: -2^63 fits although 2^63 does not.
        QTest::newRow("-2^63") << QByteArray("-9223372036854775808") << true << kMin;
        // The next double below -2^63. Steps are 2048 wide there, so a closer value such as
        // -2^63-1 would round back to -2^63 as a double.
        QTest::newRow("-2^63-2048") << QByteArray("-9223372036854777856") << false << qint64(0);
        QTest::newRow("1e300") << QByteArray("1e300") << false << qint64(0);
        QTest::newRow("-1e300") << QByteArray("-1e300") << false << qint64(0);
        // No conversion between types: digits in a string are refused, as is true, which must not
        // count as 1.
        QTest::newRow("digits in a string") << QByteArray("\"12\"") << false << qint64(0);
        QTest::newRow("true") << QByteArray("true") << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << false << qint64(0);
        QTest::newRow("array") << QByteArray("[1]") << false << qint64(0);
        QTest::newRow("missing") << QByteArray() << false << qint64(0);
    }

    void jsonInteger()
    {
        QFETCH(QByteArray, member);
        QFETCH(bool, fits);
        QFETCH(qint64, expected);

        // An empty member column gives the object {}, so the look-up of "v" below yields an
        // undefined value, a different case from an explicit null.
        const QByteArray text = member.isEmpty() ? QByteArray("{}") : "{\"v\":" + member + "}";
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
        // Guards the table itself: with a mistyped row the object would be empty, and a row
        // expecting no value would pass for the wrong reason.
        QCOMPARE(error.error, QJsonParseError::NoError);

        const std::optional<qint64> read = ::jsonInteger(object.value(QLatin1String("v")));
        QCOMPARE(read.has_value(), fits);
        // Rows that do not fit carry 0 only to fill the column. It is not compared.
        if (fits)
            QCOMPARE(*read, expected);
    }

    void wholeNumber_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("zero") << 0.0 << true << qint64(0);
        QTest::newRow("minus zero") << -0.0 << true << qint64(0);
        QTest::newRow("fraction cut") << 1.9 << true << qint64(1);
        QTest::newRow("negative fraction toward zero") << -1.9 << true << qint64(-1);
        QTest::newRow("small negative fraction") << -0.5 << true << qint64(0);
        // The rounding happens in the literal itself: above 2^53 doubles are 2 apart, so the
        // function is already given 9007199254740992.
        QTest::newRow("2^53+1 rounded to 2^53") << 9007199254740993.0 << true
                                                << qint64(9007199254740992LL);
        QTest::newRow("largest double below 2^63") << std::nextafter(kTwo63, 0.0) << true
                                                   << qint64(9223372036854774784LL);
        QTest::newRow("2^63") << kTwo63 << false << qint64(0);
        QTest::newRow("-2^63") << -kTwo63 << true << kMin;
        // The second argument of nextafter only sets the direction. The result is one step down,
        // -2^63-2048.
        QTest::newRow("next double below -2^63") << std::nextafter(-kTwo63, -1e300) << false
                                                 << qint64(0);
        QTest::newRow("1e300") << 1e300 << false << qint64(0);
        QTest::newRow("-1e300") << -1e300 << false << qint64(0);
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false << qint64(0);
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << false << qint64(0);
        // Every ordered comparison with NaN is false, so a range check that only rejects values
        // too low or too high would let it through to a cast with no defined result.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << qint64(0);
    }

    void wholeNumber()
    {
        QFETCH(double, value);
        QFETCH(bool, fits);
        QFETCH(qint64, expected);

        const std::optional<qint64> read = ::wholeNumber(value);
        QCOMPARE(read.has_value(), fits);
        if (fits)
            QCOMPARE(*read, expected);
    }
};

// Only a QCoreApplication is created, so this test runs without a display.
QTEST_GUILESS_MAIN(JsonNumbersTest)
#include "json_numbers_test.moc"
