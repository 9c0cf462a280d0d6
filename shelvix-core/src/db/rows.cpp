/*
 * Turns query rows into records and records into JSON text or values. The readers take columns by
 * position, so each depends on the column order of its query; they stop at the first required
 * column that fails and give the optional ones a default or leave them absent. On the way out,
 * write_json passes a record's members to object, which picks a put overload by member type, and
 * to_json parses that same text, so both forms agree.
 */
#include "db/rows.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "db/book_location.h"

namespace shelvix::db {
namespace {

// One member of a record's object; the record lists its members in ascending
// key order, which is the order the text needs.
template <class Value>
struct Field {
    std::string_view key;
    // Only a reference, so a Field must not outlive the object call it is built for; the value may
    // even be a temporary, as the nullptr for ListedBook is.
    const Value& value;
};
template <class Value>
Field(const char*, const Value&) -> Field<Value>;

void put(JsonWriter& out, const std::string& text) { out.string(text); }
// An absent text becomes null, while an empty one stays "", so readers of the JSON can tell them
// apart.
void put(JsonWriter& out, const std::optional<std::string>& text) {
    if (text) out.string(*text);
    else out.null();
}
void put(JsonWriter& out, std::int64_t value) { out.integer(value); }
void put(JsonWriter& out, std::uint64_t value) { out.unsigned_integer(value); }
void put(JsonWriter& out, bool value) { out.boolean(value); }
void put(JsonWriter& out, std::nullptr_t) { out.null(); }
// A series index, widened exactly to 64 bits: the shortest text that reads
// back as that value ("2.0", "1.5", "1.100000023841858").
void put(JsonWriter& out, float index) { out.number(static_cast<double>(index)); }
void put(JsonWriter& out, const std::vector<std::string>& tags) {
    out.begin_array();
    for (const std::string& tag : tags) out.string(tag);
    out.end_array();
}

// The comma fold runs strictly left to right and writes each key just before its value. Nothing
// sorts or checks the keys: the order of the arguments is the order in the text.
template <class... Values>
void object(JsonWriter& out, const Field<Values>&... fields) {
    out.begin_object();
    ((out.key(fields.key), put(out, fields.value)), ...);
    out.end_object();
}

std::optional<std::string> located(const std::optional<std::string>& calibre_path,
                                   const LibrarySpec& library) {
    // An absent path stays absent, so it is written as null instead of as the location of an empty
    // path.
    if (!calibre_path) return std::nullopt;
    return book_location(library, *calibre_path);
}

std::uint64_t as_count(std::int64_t value) {
    // A plain cast would wrap a negative count: -1 would become 18446744073709551615. It becomes 0
    // instead.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

float series_index_from(std::optional<double> stored) {
    if (!stored) return 0.0f;
    const double value = *stored;
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // Converting a double outside the range of float is undefined behaviour, so the range is
    // checked before the cast: 1e39 becomes infinity and -1e39 negative infinity. NaN is handled
    // earlier because it compares false here.
    if (std::fabs(value) > FLT_MAX) {
        return value > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

std::vector<std::string> split_tags(const std::optional<std::string>& joined) {
    std::vector<std::string> tags;
    // Without this, an empty text would pass through the loop once and yield one empty name
    // instead of no tags.
    if (!joined || joined->empty()) return tags;
    std::string_view rest = *joined;
    for (;;) {
        // Only a comma followed by a space separates: "a, , b" gives "a", "" and "b", while "a,b"
        // stays one name.
        const std::size_t separator = rest.find(", ");
        // With no separator left, the length is npos and substr takes the whole remainder, so the
        // last name is added before the loop ends.
        tags.emplace_back(rest.substr(0, separator));
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 2);
    }
    return tags;
}

// Expects id, name, sort, book count and first book path, in that order. A missing sort becomes
// "", a missing path stays absent.
DbResult<AuthorGroup> author_group_from_row(const Row& row, const LibrarySpec& library) {
    auto id = row.required_int(0);
    if (!id) return fail(std::move(id).error());
    auto name = row.required_text(1);
    if (!name) return fail(std::move(name).error());
    auto count = row.required_int(3);
    if (!count) return fail(std::move(count).error());
    return AuthorGroup{*id, std::move(*name), column_text_or(row, 2, ""), as_count(*count),
                       located(column_text(row, 4), library)};
}

// Expects id, name, book count, first book path and author. The count is column 2 here but column
// 3 for authors, so the two queries are not interchangeable.
DbResult<SeriesGroup> series_group_from_row(const Row& row, const LibrarySpec& library) {
    auto id = row.required_int(0);
    if (!id) return fail(std::move(id).error());
    auto name = row.required_text(1);
    if (!name) return fail(std::move(name).error());
    auto count = row.required_int(2);
    if (!count) return fail(std::move(count).error());
    return SeriesGroup{*id, std::move(*name), as_count(*count),
                       located(column_text(row, 3), library), column_text(row, 4)};
}

DbResult<TagCount> tag_count_from_row(const Row& row) {
    auto id = row.required_int(0);
    if (!id) return fail(std::move(id).error());
    auto name = row.required_text(1);
    if (!name) return fail(std::move(name).error());
    auto count = row.required_int(2);
    if (!count) return fail(std::move(count).error());
    return TagCount{*id, std::move(*name), as_count(*count)};
}

// Expects id, title, author, author sort, path, timestamp, series index, series and joined tags.
// cover_hash and root_folder are not filled from the row and keep their empty defaults.
DbResult<DrillBook> drill_book_from_row(const Row& row, const LibrarySpec& library) {
    auto id = row.required_int(0);
    if (!id) return fail(std::move(id).error());
    auto title = row.required_text(1);
    if (!title) return fail(std::move(title).error());
    DrillBook book;
    book.id = *id;
    book.title = std::move(*title);
    book.author = column_text_or(row, 2, "Unknown");
    book.author_sort = column_text_or(row, 3, "");
    book.path = book_location(library, column_text_or(row, 4, ""));
    book.timestamp = column_text_or(row, 5, "");
    book.series_index = series_index_from(row.optional_number(6));
    book.series = column_text(row, 7);
    book.tags = split_tags(column_text(row, 8));
    return book;
}

// The column numbers follow the select list in build_search: id, title, author, path, series,
// series index, tags, author sort, timestamp. A column added or moved there must be matched here,
// since nothing checks names.
DbResult<FoundBook> found_book_from_row(const Row& row, const LibrarySpec& library) {
    auto id = row.required_int(0);
    if (!id) return fail(std::move(id).error());
    auto title = row.required_text(1);
    if (!title) return fail(std::move(title).error());
    FoundBook book;
    book.id = *id;
    book.title = std::move(*title);
    book.author = column_text_or(row, 2, "Unknown");
    book.path = book_location(library, column_text_or(row, 3, ""));
    book.series = column_text(row, 4);
    book.series_index = series_index_from(row.optional_number(5));
    book.tags = split_tags(column_text(row, 6));
    book.author_sort = column_text_or(row, 7, "");
    book.timestamp = column_text_or(row, 8, "");
    return book;
}

void write_json(JsonWriter& out, const AuthorGroup& row) {
    object(out, Field{"book_count", row.book_count}, Field{"first_book_path", row.first_book_path},
           Field{"id", row.id}, Field{"name", row.name}, Field{"sort", row.sort});
}

// The arguments follow the alphabet, not the struct, where author comes last. A new member goes in
// at its sorted place.
void write_json(JsonWriter& out, const SeriesGroup& row) {
    object(out, Field{"author", row.author}, Field{"book_count", row.book_count},
           Field{"first_book_path", row.first_book_path}, Field{"id", row.id}, Field{"name", row.name});
}

void write_json(JsonWriter& out, const TagCount& row) {
    object(out, Field{"book_count", row.book_count}, Field{"id", row.id}, Field{"name", row.name});
}

void write_json(JsonWriter& out, const DrillBook& row) {
    object(out, Field{"author", row.author}, Field{"author_sort", row.author_sort},
           Field{"cover_hash", row.cover_hash}, Field{"id", row.id}, Field{"path", row.path},
           Field{"root_folder", row.root_folder}, Field{"series", row.series},
           Field{"series_index", row.series_index}, Field{"tags", row.tags},
           Field{"timestamp", row.timestamp}, Field{"title", row.title});
}

// ListedBook has no cover_hash member; the constant null keeps the key present in the object.
void write_json(JsonWriter& out, const ListedBook& row) {
    object(out, Field{"author", row.author}, Field{"cover_hash", nullptr}, Field{"has_cover", row.has_cover},
           Field{"id", row.id}, Field{"path", row.path}, Field{"series", row.series},
           Field{"series_index", row.series_index}, Field{"tags", row.tags},
           Field{"timestamp", row.timestamp}, Field{"title", row.title});
}

void write_json(JsonWriter& out, const FoundBook& row) {
    object(out, Field{"author", row.author}, Field{"author_sort", row.author_sort},
           Field{"cover_hash", row.cover_hash}, Field{"id", row.id}, Field{"path", row.path},
           Field{"series", row.series}, Field{"series_index", row.series_index}, Field{"tags", row.tags},
           Field{"timestamp", row.timestamp}, Field{"title", row.title});
}

// tags is one optional text in this record, so it is written as a string or null, not as an array
// like the tags of the book records above.
void write_json(JsonWriter& out, const BookDetails& row) {
    object(out, Field{"author", row.author}, Field{"author_sort", row.author_sort},
           Field{"comments", row.comments}, Field{"id", row.id}, Field{"isbn", row.isbn},
           Field{"pubdate", row.pubdate}, Field{"publisher", row.publisher}, Field{"series", row.series},
           Field{"series_index", row.series_index}, Field{"tags", row.tags},
           Field{"timestamp", row.timestamp}, Field{"title", row.title});
}

namespace {

// The value through the JSON library, for callers that want a value rather
// than text; the text above stays the one definition of a record's form.
template <class Record>
Json parsed(const Record& row) {
    // Going through the text carries its conventions over to the value, such as null for an
    // infinite series index, at the cost of writing and parsing each record.
    JsonWriter out;
    write_json(out, row);
    return Json::parse(out.text());
}

}  // namespace

void to_json(Json& out, const AuthorGroup& row) { out = parsed(row); }
void to_json(Json& out, const SeriesGroup& row) { out = parsed(row); }
void to_json(Json& out, const TagCount& row) { out = parsed(row); }
void to_json(Json& out, const DrillBook& row) { out = parsed(row); }
void to_json(Json& out, const ListedBook& row) { out = parsed(row); }
void to_json(Json& out, const FoundBook& row) { out = parsed(row); }
void to_json(Json& out, const BookDetails& row) { out = parsed(row); }

}  // namespace shelvix::db
