#ifndef SHELVIX_BOOK_ROWS_H
#define SHELVIX_BOOK_ROWS_H

// The GUI's records of the core's rows, read from the "ok" data of a reply.
// Readers never fail: a missing or mistyped key reads as the field's default.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

// One book of the books list, a drill-down or the search results.
struct BookRecord
{
    qint64 id = -1;
    QString title;
    QString author;
    QString path; // the book location, also the cover key
    QString coverHash;
    bool hasCover = false;
    QString authorSort;
    QString timestamp;
    QString series;
    double seriesIndex = 0;
    QString tags; // joined with ", "

    static BookRecord fromJson(const QJsonObject &obj);
    friend bool operator==(const BookRecord &, const BookRecord &) = default;
};

// One row of the authors list or of a series list.
struct GroupRow
{
    qint64 id = -1;
    QString name;
    QString subtitle; // "<book count> books"
    QString firstBookPath;

    static GroupRow fromJson(const QJsonObject &obj);
    friend bool operator==(const GroupRow &, const GroupRow &) = default;
};

// One row of the tags list.
struct TagRow
{
    qint64 id = -1;
    QString name;
    QString subtitle;

    static TagRow fromJson(const QJsonObject &obj);
    friend bool operator==(const TagRow &, const TagRow &) = default;
};

// One book's details.
struct DetailItem
{
    qint64 id = -1;
    QString title;
    QString author;
    QString series;
    double seriesIndex = 0;
    QString comments;
    QString tags;
    QString publisher;
    QString isbn;

    static DetailItem fromJson(const QJsonObject &obj);
};

Q_DECLARE_METATYPE(DetailItem)

// Each takes the array of row objects; anything else reads as an empty array
// and an element that is not an object as a record of defaults.
QList<BookRecord> parseBooks(const QJsonValue &rows);
QList<GroupRow> parseGroups(const QJsonValue &rows);
QList<TagRow> parseTags(const QJsonValue &rows);

// The reading rules the readers share, for readers of other sources.
// A number truncated toward zero, clamped to the signed 64-bit range.
qint64 truncatedInteger(double value);
// A group's subtitle: "<count> books".
QString bookCountText(double count);

#endif
