#pragma once
// The row records of the library queries and their JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/json_writer.h"
#include "db/db_error.h"
#include "db/library_spec.h"
#include "db/sqlite.h"

namespace shelvix::db {

struct AuthorGroup {
    std::int64_t id = 0;
    std::string name;
    std::string sort;
    std::uint64_t book_count = 0;
    std::optional<std::string> first_book_path;
};

struct SeriesGroup {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t book_count = 0;
    std::optional<std::string> first_book_path;
    std::optional<std::string> author;
};

struct TagCount {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t book_count = 0;
};

struct DrillBook {
    std::int64_t id = 0;
    std::string title;
    std::string author;
    std::string path;
    std::string cover_hash;
    std::string timestamp;
    std::string root_folder;
    std::string author_sort;
    std::optional<std::string> series;
    float series_index = 0;
    std::vector<std::string> tags;
};

struct ListedBook {
    std::int64_t id = 0;
    std::string title;
    std::string author;
    std::string path;
    bool has_cover = false;
    std::optional<std::string> series;
    float series_index = 0;
    std::vector<std::string> tags;
    std::string timestamp;
};

struct FoundBook {
    std::int64_t id = 0;
    std::string title;
    std::string author;
    std::string path;
    std::optional<std::string> series;
    float series_index = 0;
    std::vector<std::string> tags;
    std::string cover_hash;
    std::string author_sort;
    std::string timestamp;
};

struct BookDetails {
    std::int64_t id = 0;
    std::string title;
    std::string author;
    std::optional<std::string> series;
    float series_index = 0;
    std::optional<std::string> comments;
    std::optional<std::string> tags;
    std::optional<std::string> publisher;
    std::optional<std::string> isbn;
    std::optional<std::string> pubdate;
    std::string timestamp;
    std::string author_sort;
};

// A series index as the records carry it: narrowed to 32 bits, 0 when absent;
// a value beyond the 32-bit range becomes infinite (written as null).
float series_index_from(std::optional<double> stored);

// A tag list joined with ", " split back into its names, empty pieces kept.
std::vector<std::string> split_tags(const std::optional<std::string>& joined);

DbResult<AuthorGroup> author_group_from_row(const Row& row, const LibrarySpec& library);
DbResult<SeriesGroup> series_group_from_row(const Row& row, const LibrarySpec& library);
DbResult<TagCount> tag_count_from_row(const Row& row);
DbResult<DrillBook> drill_book_from_row(const Row& row, const LibrarySpec& library);
DbResult<FoundBook> found_book_from_row(const Row& row, const LibrarySpec& library);

// Each record as one JSON object, keys in ascending byte order.
void write_json(JsonWriter& out, const AuthorGroup& row);
void write_json(JsonWriter& out, const SeriesGroup& row);
void write_json(JsonWriter& out, const TagCount& row);
void write_json(JsonWriter& out, const DrillBook& row);
void write_json(JsonWriter& out, const ListedBook& row);
void write_json(JsonWriter& out, const FoundBook& row);
void write_json(JsonWriter& out, const BookDetails& row);

// The same objects as JSON values.
void to_json(Json& out, const AuthorGroup& row);
void to_json(Json& out, const SeriesGroup& row);
void to_json(Json& out, const TagCount& row);
void to_json(Json& out, const DrillBook& row);
void to_json(Json& out, const ListedBook& row);
void to_json(Json& out, const FoundBook& row);
void to_json(Json& out, const BookDetails& row);

}  // namespace shelvix::db
