/*
 * Compiles SQL, binds values and steps through the result, turning each failure into a DbError
 * with a message. A caller prepares a statement, binds its full list of values and then steps; a
 * row can be read only between a step that returned true and the next one. The readers look at the
 * storage class before fetching, because SQLite would otherwise convert the value silently.
 * Required columns report a mismatch as an error, while the other readers answer with nothing, a
 * fallback or false.
 */
#include "db/sqlite.h"

#include "common/utf8.h"

namespace shelvix::db {
namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// SQLite leaves the result undefined for a column index outside the row, so the readers test the
// index before they touch the column.
bool in_range(sqlite3_stmt* statement, int column) {
    return column >= 0 && column < sqlite3_column_count(statement);
}

// The view points into memory owned by SQLite and dies with the next step, so the callers copy it
// into a std::string before they return.
std::optional<std::string_view> text_view(sqlite3_stmt* statement, int column) {
    if (!in_range(statement, column) || sqlite3_column_type(statement, column) != SQLITE_TEXT) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!bytes) return std::nullopt;
    // The length is asked for after the text, so it counts the bytes of the UTF-8 form, and text
    // with an embedded NUL keeps its full length.
    std::string_view text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

}  // namespace

// Gives messages such as "column 2 (title): expected TEXT, found NULL"; the name is left out when
// the index is out of range.
DbError Row::column_fault(int column, std::string_view what) const {
    std::string message = "column " + std::to_string(column);
    if (in_range(statement_, column)) {
        if (const char* name = sqlite3_column_name(statement_, column)) {
            message += std::string(" (") + name + ")";
        }
    }
    message += ": ";
    message += what;
    return DbError::unreadable(std::move(message));
}

// A REAL 3.0 or a text "3" is refused here, not converted.
DbResult<std::int64_t> Row::required_int(int column) const {
    if (!in_range(statement_, column)) return fail(column_fault(column, "no such column"));
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_INTEGER) {
        return fail(column_fault(column, std::string("expected INTEGER, found ") + storage_class_name(type)));
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

DbResult<std::string> Row::required_text(int column) const {
    if (!in_range(statement_, column)) return fail(column_fault(column, "no such column"));
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_TEXT) {
        return fail(column_fault(column, std::string("expected TEXT, found ") + storage_class_name(type)));
    }
    auto text = text_view(statement_, column);
    if (!text) return fail(column_fault(column, "text is not valid UTF-8"));
    return std::string(*text);
}

// Integers beyond 2^53 may be rounded, since a double cannot hold them all exactly.
std::optional<double> Row::optional_number(int column) const {
    if (!in_range(statement_, column)) return std::nullopt;
    switch (sqlite3_column_type(statement_, column)) {
        case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(statement_, column));
        case SQLITE_FLOAT: return sqlite3_column_double(statement_, column);
        default: return std::nullopt;
    }
}

// NULL, the text "1" and a REAL 1.0 all read as false; only a non-zero INTEGER is true.
bool Row::flag(int column) const {
    return in_range(statement_, column) &&
           sqlite3_column_type(statement_, column) == SQLITE_INTEGER &&
           sqlite3_column_int64(statement_, column) != 0;
}

std::optional<std::string> column_text(const Row& row, int column) {
    auto text = text_view(row.statement(), column);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::string column_text_or(const Row& row, int column, std::string_view fallback) {
    auto text = text_view(row.statement(), column);
    return std::string(text ? *text : fallback);
}

DbResult<Statement> Statement::prepare(sqlite3* connection, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    // The length includes the terminating NUL, which spares SQLite a copy of the text.
    const int rc = sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size() + 1),
                                      &raw, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(DbError::unreadable(sqlite3_errmsg(connection)));
    }
    // Blank or comment-only SQL compiles without an error but yields no statement.
    if (!raw) return fail(DbError::unreadable("empty statement"));
    return Statement(connection, raw);
}

// The connection keeps only its latest error, so this must be called before any further SQLite
// call on it.
DbError Statement::last_error() const { return DbError::unreadable(sqlite3_errmsg(connection_)); }

// SQLite runs unbound parameters as NULL, so without this check a list that is too short would
// quietly give wrong results.
DbResult<Done> Statement::expect_parameters(std::size_t count) {
    const int expected = sqlite3_bind_parameter_count(statement_.get());
    if (expected < 0 || static_cast<std::size_t>(expected) != count) {
        return fail(DbError::unreadable("wrong number of parameters: the statement takes " +
                                        std::to_string(expected) + ", given " +
                                        std::to_string(count)));
    }
    return Done{};
}

DbResult<Done> Statement::bind(const std::vector<std::int64_t>& values) {
    if (auto counted = expect_parameters(values.size()); !counted) return counted;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (sqlite3_bind_int64(statement_.get(), static_cast<int>(i + 1), values[i]) != SQLITE_OK) {
            return fail(last_error());
        }
    }
    return Done{};
}

DbResult<Done> Statement::bind(const std::vector<std::string>& values) {
    if (auto counted = expect_parameters(values.size()); !counted) return counted;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[i];
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the values need not outlive this call.
        // Parameter numbers start at 1, hence i + 1.
        if (sqlite3_bind_text64(statement_.get(), static_cast<int>(i + 1), value.data(),
                                value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
            return fail(last_error());
        }
    }
    return Done{};
}

DbResult<bool> Statement::step() {
    switch (sqlite3_step(statement_.get())) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        // A busy or locked database also ends here as an error; nothing is retried.
        default: return fail(last_error());
    }
}

}  // namespace shelvix::db
