#include "db/rows.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "db/book_location.h"

namespace shelvix::db {
namespace {

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Widened exactly to 64 bits; the JSON writer prints the shortest text that
// reads back as that value ("2.0", "1.5", "1.100000023841858").
Json series_index_json(float index) {
    if (!std::isfinite(index)) return nullptr;
    return static_cast<double>(index);
}

std::optional<std::string> located(const std::optional<std::string>& calibre_path,
                                   const LibrarySpec& library) {
    if (!calibre_path) return std::nullopt;
    return book_location(library, *calibre_path);
}

std::uint64_t as_count(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

float series_index_from(std::optional<double> stored) {
    if (!stored) return 0.0f;
    const double value = *stored;
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (std::fabs(value) > FLT_MAX) {
        return value > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

std::vector<std::string> split_tags(const std::optional<std::string>& joined) {
    std::vector<std::string> tags;
    if (!joined || joined->empty()) return tags;
    std::string_view rest = *joined;
    for (;;) {
        const std::size_t separator = rest.find(", ");
        tags.emplace_back(rest.substr(0, separator));
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 2);
    }
    return tags;
}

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

void to_json(Json& out, const AuthorGroup& row) {
    out = Json{{"id", row.id},
               {"name", row.name},
               {"sort", row.sort},
               {"book_count", row.book_count},
               {"first_book_path", text_or_null(row.first_book_path)}};
}

void to_json(Json& out, const SeriesGroup& row) {
    out = Json{{"id", row.id},
               {"name", row.name},
               {"book_count", row.book_count},
               {"first_book_path", text_or_null(row.first_book_path)},
               {"author", text_or_null(row.author)}};
}

void to_json(Json& out, const TagCount& row) {
    out = Json{{"id", row.id}, {"name", row.name}, {"book_count", row.book_count}};
}

void to_json(Json& out, const DrillBook& row) {
    out = Json{{"id", row.id},
               {"title", row.title},
               {"author", row.author},
               {"path", row.path},
               {"cover_hash", row.cover_hash},
               {"timestamp", row.timestamp},
               {"root_folder", row.root_folder},
               {"author_sort", row.author_sort},
               {"series", text_or_null(row.series)},
               {"series_index", series_index_json(row.series_index)},
               {"tags", row.tags}};
}

void to_json(Json& out, const ListedBook& row) {
    out = Json{{"id", row.id},
               {"title", row.title},
               {"author", row.author},
               {"path", row.path},
               {"has_cover", row.has_cover},
               {"cover_hash", nullptr},
               {"series", text_or_null(row.series)},
               {"series_index", series_index_json(row.series_index)},
               {"tags", row.tags},
               {"timestamp", row.timestamp}};
}

void to_json(Json& out, const FoundBook& row) {
    out = Json{{"id", row.id},
               {"title", row.title},
               {"author", row.author},
               {"path", row.path},
               {"series", text_or_null(row.series)},
               {"series_index", series_index_json(row.series_index)},
               {"tags", row.tags},
               {"cover_hash", row.cover_hash},
               {"author_sort", row.author_sort},
               {"timestamp", row.timestamp}};
}

void to_json(Json& out, const BookDetails& row) {
    out = Json{{"id", row.id},
               {"title", row.title},
               {"author", row.author},
               {"series", text_or_null(row.series)},
               {"series_index", series_index_json(row.series_index)},
               {"comments", text_or_null(row.comments)},
               {"tags", text_or_null(row.tags)},
               {"publisher", text_or_null(row.publisher)},
               {"isbn", text_or_null(row.isbn)},
               {"pubdate", text_or_null(row.pubdate)},
               {"timestamp", row.timestamp},
               {"author_sort", row.author_sort}};
}

}  // namespace shelvix::db
