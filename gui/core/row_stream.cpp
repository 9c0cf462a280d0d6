/*
 * Feeds a list reply through RapidJSON's event reader and builds the records as the rows go by.
 * RowHandler receives the events and tells its place in the envelope by depth. The values of a row
 * collect in one PendingRow, and when the row's object closes they are moved into a record in
 * StreamedRows. Records are appended while the text is still being parsed, so streamRows drops the
 * whole result when the parse, the envelope or the number of "ok" keys turns out wrong.
 */
#include "core/row_stream.h"

#include <QStringList>

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// Texts first, so that they index PendingRow::texts.
enum Field : int {
    Title,
    Author,
    Path,
    CoverHash,
    AuthorSort,
    Timestamp,
    Series,
    Name,
    FirstBookPath,
    kTextFields,
    // Shares the value of kTextFields, here 9, so "field < kTextFields" tests for a text and
    // PendingRow::texts has one slot for each. A new text field must go above kTextFields.
    Id = kTextFields,
    SeriesIndex,
    BookCount,
    HasCover,
    Tags,
    // Stands for a key that the table of the kind does not list, and for a row whose first key has
    // not come yet. No value event stores anything under it.
    Unread,
};

struct KeyField
{
    std::string_view key;
    Field field;
};

// The keys each record reads; every other key of a row is passed over.
constexpr KeyField kBookKeys[] = {
    {"id", Id},         {"title", Title},           {"author", Author},
    {"path", Path},     {"cover_hash", CoverHash},  {"has_cover", HasCover},
    {"author_sort", AuthorSort}, {"timestamp", Timestamp}, {"series", Series},
    {"series_index", SeriesIndex}, {"tags", Tags},
};
constexpr KeyField kGroupKeys[] = {
    {"id", Id}, {"name", Name}, {"book_count", BookCount}, {"first_book_path", FirstBookPath}};
constexpr KeyField kTagKeys[] = {{"id", Id}, {"name", Name}, {"book_count", BookCount}};

// One row as read so far, every field at its default until its key comes.
// A key met twice counts as it would in a document: the last one.
struct PendingRow
{
    std::array<QString, kTextFields> texts;
    double id = -1;
    double seriesIndex = 0;
    double bookCount = 0;
    // Empty until a boolean arrives, so that bookFrom can tell an explicit false from a missing
    // key.
    std::optional<bool> hasCover;
    QString tags;
    QStringList tagParts;

    // Runs when a key is met, before its value. A repeated key thus loses its earlier value even
    // when the new one has the wrong type: {"id": 7, "id": "x"} ends with id -1. Unread matches no
    // branch and changes nothing.
    void reset(Field field)
    {
        if (field < kTextFields)
            texts[field] = QString();
        else if (field == Id)
            id = -1;
        else if (field == SeriesIndex)
            seriesIndex = 0;
        else if (field == BookCount)
            bookCount = 0;
        else if (field == HasCover)
            hasCover.reset();
        else if (field == Tags) {
            tags = QString();
            tagParts.clear();
        }
    }
};

BookRecord bookFrom(PendingRow &row)
{
    BookRecord r;
    r.id = truncatedInteger(row.id);
    r.title = std::move(row.texts[Title]);
    r.author = std::move(row.texts[Author]);
    r.path = std::move(row.texts[Path]);
    r.coverHash = std::move(row.texts[CoverHash]);
    // Must follow the move of the hash: it reads r.coverHash, since the row's own copy has been
    // given away. Without a boolean "has_cover", a book with a non-empty hash counts as having a
    // cover.
    r.hasCover = row.hasCover.value_or(!r.coverHash.isEmpty());
    r.authorSort = std::move(row.texts[AuthorSort]);
    r.timestamp = std::move(row.texts[Timestamp]);
    r.series = std::move(row.texts[Series]);
    r.seriesIndex = row.seriesIndex;
    r.tags = std::move(row.tags);
    return r;
}

GroupRow groupFrom(PendingRow &row)
{
    GroupRow r;
    r.id = truncatedInteger(row.id);
    r.name = std::move(row.texts[Name]);
    r.subtitle = bookCountText(row.bookCount);
    r.firstBookPath = std::move(row.texts[FirstBookPath]);
    return r;
}

TagRow tagFrom(PendingRow &row)
{
    TagRow r;
    r.id = truncatedInteger(row.id);
    r.name = std::move(row.texts[Name]);
    r.subtitle = bookCountText(row.bookCount);
    return r;
}

QString text(const char *utf8, rapidjson::SizeType length)
{
    return QString::fromUtf8(utf8, qsizetype(length));
}

// The parser's events, followed through the envelope by depth: 1 is the
// envelope object, 2 the "ok" array, 3 a row, 4 a row's "tags" array.
// Containers nobody reads are passed over whole.
class RowHandler
{
public:
    explicit RowHandler(RowKind kind, StreamedRows &out)
        : m_kind(kind)
        , m_out(out)
    {
    }

    // False for a repeated "ok" as well as for a missing one, because Key counts each one at the
    // top level.
    bool okOnce() const { return m_okKeys == 1; }

    // The reader's events (RapidJSON's handler interface).
    bool Null() { return scalar(); }
    bool Bool(bool value)
    {
        if (inRowValue() && m_field == HasCover)
            m_row.hasCover = value;
        return scalar();
    }
    // The reader chooses the event by how the number is written: 3 comes as Uint, -3 as Int and
    // 3.0 as Double. All are widened to double, so the spelling makes no difference to the row.
    bool Int(int value) { return number(double(value)); }
    bool Uint(unsigned value) { return number(double(value)); }
    bool Int64(std::int64_t value) { return number(double(value)); }
    bool Uint64(std::uint64_t value) { return number(double(value)); }
    bool Double(double value) { return number(value); }
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return false; } // not asked for
    bool String(const char *value, rapidjson::SizeType length, bool)
    {
        if (inRowValue()) {
            if (m_field < kTextFields)
                m_row.texts[m_field] = text(value, length);
            else if (m_field == Tags)
                m_row.tags = text(value, length);
        } else if (inTags() && length != 0) {
            // Empty strings and values of other types never reach the list: ["a", "", 5, "b"] ends
            // as "a, b" once EndArray joins it.
            m_row.tagParts.append(text(value, length));
        }
        return scalar();
    }

    // On entry m_depth is still the depth of the parent: 0 means this object is the envelope, 2
    // within the "ok" array means it is a row. When the "ok" value is itself an object, hasRows is
    // set but its content is skipped.
    bool StartObject()
    {
        if (m_skipBase < 0) {
            if (m_depth == 0) {
                m_envelope = true;
            } else if (m_depth == 2 && m_inRows) {
                // The last row's texts were moved out but its numbers were not; without a fresh
                // row they would carry over to a row that lacks those keys.
                m_row = PendingRow();
                m_field = Unread;
            } else {
                if (m_depth == 1 && m_topKeyIsOk)
                    m_out.hasRows = true;
                else if (m_depth == 2)
                    appendDefaultRow();
                skip();
            }
        }
        ++m_depth;
        return true;
    }

    bool Key(const char *key, rapidjson::SizeType length, bool)
    {
        const std::string_view name(key, length);
        // Depth alone would not do: in {"x": {"y": {"id": 1}}} the inner "id" also sits at depth
        // 3, though it belongs to no row.
        if (m_skipBase >= 0)
            return true;
        if (m_depth == 1) {
            m_topKeyIsOk = name == "ok";
            if (m_topKeyIsOk)
                ++m_okKeys;
        } else if (m_depth == 3) {
            m_field = fieldOf(name);
            m_row.reset(m_field);
        }
        return true;
    }

    // The depth goes down first, so it is the parent's again, as it was at the start event. A row
    // is therefore recognised by depth 2, and is converted only now that all its keys have been
    // seen.
    bool EndObject(rapidjson::SizeType)
    {
        --m_depth;
        if (endSkip())
            return true;
        if (m_depth == 2 && m_inRows)
            appendRow();
        return true;
    }

    bool StartArray()
    {
        if (m_skipBase < 0) {
            if (m_depth == 0) {
                // Returning false makes the reader stop with an error, so streamRows reports the
                // reply as not read.
                return false; // not an envelope
            } else if (m_depth == 1 && m_topKeyIsOk) {
                m_out.hasRows = true;
                m_inRows = true;
            } else if (m_depth == 3 && m_field == Tags) {
                m_inTagList = true;
            } else {
                // An array in the place of a row still counts as one: [1, [2], {"id": 3}] gives
                // three rows, the first two with defaults only. This keeps the number of rows
                // equal to the number of elements.
                if (m_depth == 2 && m_inRows)
                    appendDefaultRow();
                skip();
            }
        }
        ++m_depth;
        return true;
    }

    bool EndArray(rapidjson::SizeType)
    {
        --m_depth;
        if (endSkip())
            return true;
        if (m_depth == 3 && m_inTagList) {
            m_inTagList = false;
            m_row.tags = m_row.tagParts.join(QLatin1String(", "));
        } else if (m_depth == 1) {
            m_inRows = false;
        }
        return true;
    }

    bool envelope() const { return m_envelope; }

private:
    bool inRowValue() const { return m_skipBase < 0 && m_depth == 3 && m_inRows; }
    bool inTags() const { return m_skipBase < 0 && m_depth == 4 && m_inTagList; }

    // A number is stored only under a numeric field; under a text or "tags" key it is dropped and
    // the default stays.
    bool number(double value)
    {
        if (inRowValue()) {
            if (m_field == Id)
                m_row.id = value;
            else if (m_field == SeriesIndex)
                m_row.seriesIndex = value;
            else if (m_field == BookCount)
                m_row.bookCount = value;
        }
        return scalar();
    }

    // A scalar where a row belongs is a row of defaults; at the top, a
    // scalar envelope is no envelope.
    bool scalar()
    {
        if (m_skipBase >= 0)
            return true;
        if (m_depth == 0)
            return false;
        if (m_depth == 2 && m_inRows)
            appendDefaultRow();
        return true;
    }

    // Must be called before the start event raises m_depth, so that it records the parent's depth.
    // End events lower the depth before they call endSkip, so the two match only when the skipped
    // container itself closes. For an object inside a row the base is 3: the depth goes to 4,
    // deeper for nested ones, and the skip ends on return to 3.
    void skip() { m_skipBase = m_depth; }
    // True for the end of a skipped container and of those nested in it, which tells the caller to
    // do nothing more.
    bool endSkip()
    {
        if (m_skipBase < 0)
            return false;
        if (m_depth == m_skipBase)
            m_skipBase = -1;
        return true;
    }

    Field fieldOf(std::string_view name) const
    {
        // Generic because the three tables differ in length and so in type.
        const auto find = [name](const auto &keys) {
            for (const KeyField &k : keys) {
                if (k.key == name)
                    return k.field;
            }
            return Unread;
        };
        switch (m_kind) {
        case RowKind::Books:
            return find(kBookKeys);
        case RowKind::Groups:
            return find(kGroupKeys);
        case RowKind::Tags:
            break;
        }
        return find(kTagKeys);
    }

    void appendDefaultRow()
    {
        m_row = PendingRow();
        appendRow();
    }

    void appendRow()
    {
        switch (m_kind) {
        case RowKind::Books:
            m_out.books.append(bookFrom(m_row));
            return;
        case RowKind::Groups:
            m_out.groups.append(groupFrom(m_row));
            return;
        case RowKind::Tags:
            m_out.tags.append(tagFrom(m_row));
            return;
        }
    }

    const RowKind m_kind;
    // Borrowed from streamRows, where it is declared before the handler and so outlives it.
    StreamedRows &m_out;
    int m_depth = 0;
    int m_skipBase = -1; // the depth a passed-over container began at
    bool m_envelope = false;
    bool m_topKeyIsOk = false;
    int m_okKeys = 0;
    bool m_inRows = false;
    bool m_inTagList = false;
    Field m_field = Unread;
    PendingRow m_row;
};

} // namespace

StreamedRows streamRows(const char *text, std::size_t length, RowKind kind)
{
    StreamedRows rows;
    RowHandler handler(kind, rows);
    // Bounded by length, so text need not end with a NUL.
    rapidjson::MemoryStream stream(text, length);
    rapidjson::Reader reader;
    // Full precision: numbers read exactly as the document reader reads them.
    constexpr unsigned flags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
    // An event that returned false shows up here as an error too, and so does anything but white
    // space after the envelope, since no flag tells the reader to stop early.
    const bool parsed = !reader.Parse<flags>(stream, handler).IsError();
    // Returns a new object, because rows may already hold the records that came before the error.
    if (!parsed || !handler.envelope() || !handler.okOnce())
        return StreamedRows();
    rows.read = true;
    return rows;
}
