/*
 * Builds and runs the book search: a JSON request becomes SearchParams, build_search turns these
 * into SQL with bound values, and search_books converts each row with found_book_from_row.
 * Conditions and values grow side by side, and the SQL takes its values by position, so every
 * added "?" needs its value appended in the same order. Empty parameters add no condition, and
 * those present are joined with AND.
 */
#include "db/search.h"

#include "common/utf8.h"

namespace shelvix::db {
namespace {

// A missing key, a value that is not a string and a request that is not an object all give "",
// which build_search treats as not asked for.
std::string text_field(const Json& request, const char* key) {
    if (!request.is_object()) return {};
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

bool flag_field(const Json& request, const char* key) {
    if (!request.is_object()) return false;
    const auto found = request.find(key);
    // Only a JSON true counts; the number 1 or the text "true" gives false.
    return found != request.end() && found->is_boolean() && found->get<bool>();
}

void push_author_condition(std::vector<std::string>& conditions, std::vector<std::string>& values,
                           const std::string& author) {
    // The parentheses keep the OR together once join puts AND between the conditions; without
    // them, AND would bind tighter and other filters would be bypassed.
    conditions.emplace_back("(a.name LIKE ? OR a.sort LIKE ?)");
    values.insert(values.end(), 2, "%" + author + "%");
}

void push_free_text(std::vector<std::string>& conditions, std::vector<std::string>& values,
                    const std::string& query) {
    conditions.emplace_back(
        "(b.title LIKE ? OR a.name LIKE ? OR a.sort LIKE ? OR s.name LIKE ? OR tg.name LIKE ? OR "
        "pub.name LIKE ? OR c.text LIKE ?)");
    // Seven copies, one for each "?" above; a column added to the condition needs the count raised
    // too.
    values.insert(values.end(), 7, "%" + query + "%");
}

// "field:value" narrows the query to one field; an unknown field, or no colon,
// searches the whole query text everywhere.
void push_query(std::vector<std::string>& conditions, std::vector<std::string>& values,
                const std::string& query) {
    // Only the first colon splits: "title: Dune: Messiah" searches titles for "Dune: Messiah". The
    // prefix must match exactly, so "Title:Dune" is searched as a whole in all the free-text
    // columns.
    const std::size_t colon = query.find(':');
    if (colon != std::string::npos) {
        const std::string prefix = query.substr(0, colon);
        const std::string rest(utf8::trim(std::string_view(query).substr(colon + 1)));
        static const std::pair<const char*, const char*> kPrefixColumns[] = {
            {"tag", "tg.name"},     {"title", "b.title"},       {"series", "s.name"},
            {"comments", "c.text"}, {"publisher", "pub.name"},
        };
        for (const auto& [name, column] : kPrefixColumns) {
            if (prefix == name) {
                // Returns even when the rest is empty: "tag:" adds no condition and does not fall
                // through to the free-text search.
                push_like_condition(conditions, values, column, rest);
                return;
            }
        }
        // Kept out of the table because an author is matched against two columns, name and sort,
        // and so binds two values.
        if (prefix == "author") {
            push_author_condition(conditions, values, rest);
            return;
        }
    }
    push_free_text(conditions, values, query);
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += separator;
        joined += parts[i];
    }
    return joined;
}

}  // namespace

SearchParams search_params_from_json(const Json& request) {
    SearchParams params;
    params.query = text_field(request, "query");
    params.title = text_field(request, "title");
    params.author = text_field(request, "author");
    params.series = text_field(request, "series");
    params.tag = text_field(request, "tag");
    params.publisher = text_field(request, "publisher");
    params.date_from = text_field(request, "date_from");
    params.date_to = text_field(request, "date_to");
    params.sort_descending = flag_field(request, "sort_descending");
    return params;
}

// The column is pasted into the SQL text, so it must be a name fixed in code; only the value is
// bound.
void push_like_condition(std::vector<std::string>& conditions, std::vector<std::string>& values,
                         const std::string& column, const std::string& value) {
    if (value.empty()) return;
    conditions.push_back(column + " LIKE ?");
    values.push_back("%" + value + "%");
}

SearchStatement build_search(const SearchParams& params) {
    std::vector<std::string> conditions;
    std::vector<std::string> values;
    if (!params.query.empty()) push_query(conditions, values, params.query);
    push_like_condition(conditions, values, "b.title", params.title);
    if (!params.author.empty()) push_author_condition(conditions, values, params.author);
    push_like_condition(conditions, values, "s.name", params.series);
    push_like_condition(conditions, values, "tg.name", params.tag);
    push_like_condition(conditions, values, "pub.name", params.publisher);
    // Years compare as text against the four-digit year of the publication date.
    if (!params.date_from.empty()) {
        // Both bounds are inclusive. A missing or unreadable date makes strftime return NULL, and
        // the comparison then drops the book.
        conditions.emplace_back("strftime('%Y', b.pubdate) >= ?");
        values.push_back(params.date_from);
    }
    if (!params.date_to.empty()) {
        conditions.emplace_back("strftime('%Y', b.pubdate) <= ?");
        values.push_back(params.date_to);
    }

    const std::string filter = conditions.empty() ? "" : "WHERE " + join(conditions, " AND ");
    const std::string direction = sql_direction(params.sort_descending);
    // A series filter sorts by series and then by index, so volumes come in reading order; the
    // direction applies to both keys.
    const std::string order = params.series.empty()
                                  ? "b.sort " + direction
                                  : "s.name " + direction + ", b.series_index " + direction;

    // The tag join repeats a book once per matching tag, and DISTINCT folds these rows because no
    // column of tg is selected. A book with two matching authors still gives two rows, as their
    // names differ. The subquery has its own aliases, so filtering on one tag still returns the
    // book's full list, joined with the ", " that split_tags expects. Authors are inner joined, so
    // a book without one is not found, while a missing series, tag, publisher or comment does not
    // exclude it.
    std::string sql =
        "SELECT DISTINCT b.id, b.title, a.name, b.path, s.name, b.series_index,\n"
        "(SELECT GROUP_CONCAT(t2.name, ', ') FROM books_tags_link btl2 JOIN tags t2 ON t2.id = "
        "btl2.tag WHERE btl2.book = b.id) AS tags,\n"
        "a.sort AS author_sort,\n"
        "b.timestamp\n"
        "FROM books b\n"
        "JOIN books_authors_link bal ON bal.book = b.id\n"
        "JOIN authors a ON a.id = bal.author\n"
        "LEFT JOIN books_series_link bsl ON bsl.book = b.id\n"
        "LEFT JOIN series s ON s.id = bsl.series\n"
        "LEFT JOIN books_tags_link btl ON btl.book = b.id\n"
        "LEFT JOIN tags tg ON tg.id = btl.tag\n"
        "LEFT JOIN books_publishers_link bpl ON bpl.book = b.id\n"
        "LEFT JOIN publishers pub ON pub.id = bpl.publisher\n"
        "LEFT JOIN comments c ON b.id = c.book\n" +
        filter + "\nORDER BY " + order;
    return {std::move(sql), std::move(values)};
}

DbResult<Done> search_books(sqlite3* connection, const LibrarySpec& library, const SearchParams& params,
                            const RowSink<FoundBook>& each) {
    const SearchStatement statement = build_search(params);
    return query_each(connection, statement.sql, statement.values,
                      [&](const Row& row) { return found_book_from_row(row, library); }, each);
}

DbResult<std::vector<FoundBook>> search_books(sqlite3* connection, const LibrarySpec& library,
                                              const SearchParams& params) {
    // Runs the overload above with a collecting sink, so both forms share one statement and one
    // row conversion.
    return collected<FoundBook>([&](const auto& each) { return search_books(connection, library, params, each); });
}

}  // namespace shelvix::db
