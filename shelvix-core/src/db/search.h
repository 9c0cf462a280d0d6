#pragma once
// The advanced search: free text over seven columns with a short field-prefix
// syntax, single-field conditions and a range of publication years.

#include <string>
#include <vector>

#include "common/json_text.h"
#include "db/rows.h"

namespace shelvix::db {

struct SearchParams {
    std::string query;
    std::string title;
    std::string author;
    std::string series;
    std::string tag;
    std::string publisher;
    std::string date_from;
    std::string date_to;
    bool sort_descending = false;
};

// Texts only from JSON strings, the flag only from a JSON boolean; anything
// else, and a value that is not an object, reads as missing.
SearchParams search_params_from_json(const Json& request);

// Appends "<column> LIKE ?" and "%value%" unless the value is empty.
void push_like_condition(std::vector<std::string>& conditions, std::vector<std::string>& values,
                         const std::string& column, const std::string& value);

// The statement and its bound values, kept apart from running it so the
// conditions a request makes can be checked on their own.
struct SearchStatement {
    std::string sql;
    std::vector<std::string> values;
};
SearchStatement build_search(const SearchParams& params);

DbResult<std::vector<FoundBook>> search_books(sqlite3* connection, const LibrarySpec& library,
                                              const SearchParams& params);
// The same rows handed to a sink one by one.
DbResult<Done> search_books(sqlite3* connection, const LibrarySpec& library, const SearchParams& params,
                            const RowSink<FoundBook>& each);

}  // namespace shelvix::db
