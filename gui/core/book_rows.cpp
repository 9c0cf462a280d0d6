/*
 * Turns the core's JSON rows into the GUI's records. The three list parsers hand their array to
 * one template, which calls the record type's fromJson on each element, and the fromJson readers
 * pull their fields through small helpers that put a default in place of a missing or mistyped
 * key. Book details take the same helpers but are read one object at a time. Apart from the type
 * registration at start-up nothing here keeps state, so the calls can come in any order.
 */
#include "core/book_rows.h"

#include <QJsonArray>
#include <QStringList>

#include <limits>

#include "core/json_numbers.h"

namespace {

// Signals carry DetailItem across threads, so its name must be known early.
[[maybe_unused]] const int detailItemTypeId = qRegisterMetaType<DetailItem>("DetailItem");

QString text(const QJsonObject &obj, QLatin1String key)
{
    return obj.value(key).toString();
}

double number(const QJsonObject &obj, QLatin1String key, double fallback)
{
    return obj.value(key).toDouble(fallback);
}

// The fallback stands in only for a value that is missing or not a number. A fraction is cut off,
// so 7.9 reads as 7.
qint64 integer(const QJsonObject &obj, QLatin1String key, double fallback)
{
    return truncatedInteger(number(obj, key, fallback));
}

QString bookCount(const QJsonObject &obj)
{
    return bookCountText(number(obj, QLatin1String("book_count"), 0));
}

// Accepts both shapes of the field: a string is taken as it stands, an array is joined. Elements
// that are empty or not strings are dropped, so ["a", "", "b"] gives "a, b" without a doubled
// separator.
QString joinedTags(const QJsonValue &value)
{
    if (!value.isArray())
        return value.toString();
    QStringList names;
    for (const QJsonValue &tag : value.toArray()) {
        const QString name = tag.toString();
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(QLatin1String(", "));
}

// Record needs a static fromJson that takes an object. One record is appended per element, in
// order, so an index in the list matches the index in the reply.
template <typename Record>
QList<Record> parseRows(const QJsonValue &rows)
{
    const QJsonArray array = rows.toArray();
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue &row : array)
        records.append(Record::fromJson(row.toObject()));
    return records;
}

} // namespace

// Numbers arrive as doubles; one too large either way is clamped.
qint64 truncatedInteger(double value)
{
    if (const std::optional<qint64> whole = wholeNumber(value))
        return *whole;
    // Only NaN and values out of range get here. 1e300 gives the highest value and -1e300 the
    // lowest; NaN > 0 is false, so NaN gives the lowest too.
    return value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

QString bookCountText(double count)
{
    return QString::number(truncatedInteger(count)) + QLatin1String(" books");
}

BookRecord BookRecord::fromJson(const QJsonObject &obj)
{
    BookRecord r;
    // A row without a numeric id keeps -1, the value a default record has.
    r.id = integer(obj, QLatin1String("id"), -1);
    r.title = text(obj, QLatin1String("title"));
    r.author = text(obj, QLatin1String("author"));
    r.path = text(obj, QLatin1String("path"));
    r.coverHash = text(obj, QLatin1String("cover_hash"));
    // Only the books list carries "has_cover"; other rows go by their hash.
    r.hasCover = obj.value(QLatin1String("has_cover")).toBool(!r.coverHash.isEmpty());
    r.authorSort = text(obj, QLatin1String("author_sort"));
    r.timestamp = text(obj, QLatin1String("timestamp"));
    r.series = text(obj, QLatin1String("series"));
    r.seriesIndex = number(obj, QLatin1String("series_index"), 0);
    r.tags = joinedTags(obj.value(QLatin1String("tags")));
    return r;
}

GroupRow GroupRow::fromJson(const QJsonObject &obj)
{
    GroupRow r;
    r.id = integer(obj, QLatin1String("id"), -1);
    r.name = text(obj, QLatin1String("name"));
    // A missing count reads as 0, so the subtitle becomes "0 books" and not an empty text.
    r.subtitle = bookCount(obj);
    r.firstBookPath = text(obj, QLatin1String("first_book_path"));
    return r;
}

TagRow TagRow::fromJson(const QJsonObject &obj)
{
    TagRow r;
    r.id = integer(obj, QLatin1String("id"), -1);
    r.name = text(obj, QLatin1String("name"));
    r.subtitle = bookCount(obj);
    return r;
}

DetailItem DetailItem::fromJson(const QJsonObject &obj)
{
    DetailItem d;
    d.id = integer(obj, QLatin1String("id"), -1);
    d.title = text(obj, QLatin1String("title"));
    d.author = text(obj, QLatin1String("author"));
    d.series = text(obj, QLatin1String("series"));
    d.seriesIndex = number(obj, QLatin1String("series_index"), 0);
    d.comments = text(obj, QLatin1String("comments"));
    // Here the core sends the tags already joined.
    d.tags = text(obj, QLatin1String("tags"));
    d.publisher = text(obj, QLatin1String("publisher"));
    d.isbn = text(obj, QLatin1String("isbn"));
    return d;
}

QList<BookRecord> parseBooks(const QJsonValue &rows)
{
    return parseRows<BookRecord>(rows);
}

QList<GroupRow> parseGroups(const QJsonValue &rows)
{
    return parseRows<GroupRow>(rows);
}

QList<TagRow> parseTags(const QJsonValue &rows)
{
    return parseRows<TagRow>(rows);
}
