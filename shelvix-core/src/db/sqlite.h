#pragma once
// Thin ownership and reading layer over SQLite for the library queries.
// Every failure becomes DbError Unreadable carrying SQLite's own description.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_error.h"

namespace shelvix::db {

// The fixed direction text of an ORDER BY.
inline std::string sql_direction(bool descending) { return descending ? "DESC" : "ASC"; }

struct ConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// One result row of a stepped statement; valid until the next step.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    DbResult<std::int64_t> required_int(int column) const;
    DbResult<std::string> required_text(int column) const;
    std::optional<double> optional_number(int column) const;
    bool flag(int column) const;

    sqlite3_stmt* statement() const { return statement_; }

private:
    DbError column_fault(int column, std::string_view what) const;

    sqlite3_stmt* statement_;
};

// The column as text: nothing for NULL and for anything that is not valid UTF-8 text.
std::optional<std::string> column_text(const Row& row, int column);
std::string column_text_or(const Row& row, int column, std::string_view fallback);

class Statement {
public:
    static DbResult<Statement> prepare(sqlite3* connection, const std::string& sql);

    // Binds the values to ?1..?N in order, as 64-bit integers or texts; the
    // statement must have exactly as many parameters.
    DbResult<Done> bind(const std::vector<std::int64_t>& values);
    DbResult<Done> bind(const std::vector<std::string>& values);

    // True while a row is ready, false once the statement is done.
    DbResult<bool> step();
    Row row() const { return Row(statement_.get()); }

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };

    Statement(sqlite3* connection, sqlite3_stmt* statement)
        : connection_(connection), statement_(statement) {}
    DbResult<Done> expect_parameters(std::size_t count);
    DbError last_error() const;

    sqlite3* connection_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// Runs a prepared and bound statement to its end, handing every mapped row to
// use as it comes; the first failure ends the run.
template <class Map, class Use>
DbResult<Done> each_row(Statement& statement, Map&& map_row, Use&& use) {
    for (;;) {
        auto more = statement.step();
        if (!more) return fail(std::move(more).error());
        if (!*more) return Done{};
        auto record = map_row(statement.row());
        if (!record) return fail(std::move(record).error());
        use(*record);
    }
}

// Prepares the statement, binds the values to ?1..?N and hands on every mapped row.
template <class Values, class Map, class Use>
DbResult<Done> query_each(sqlite3* connection, const std::string& sql, const Values& values, Map&& map_row,
                          Use&& use) {
    auto statement = Statement::prepare(connection, sql);
    if (!statement) return fail(std::move(statement).error());
    if (auto bound = statement->bind(values); !bound) return fail(std::move(bound).error());
    return each_row(*statement, map_row, use);
}

// Where a query hands its rows, one at a time, so a long list need not be kept.
template <class Record>
using RowSink = std::function<void(Record&)>;

// The rows of a query that hands them to a sink, kept in a list.
template <class Record, class Run>
DbResult<std::vector<Record>> collected(Run&& run) {
    std::vector<Record> records;
    auto done = run([&records](Record& record) { records.push_back(std::move(record)); });
    if (!done) return fail(std::move(done).error());
    return records;
}

// Prepares the statement, binds the values to ?1..?N and maps every row.
template <class Record, class Values, class Map>
DbResult<std::vector<Record>> query_rows(sqlite3* connection, const std::string& sql,
                                         const Values& values, Map&& map_row) {
    return collected<Record>([&](const RowSink<Record>& sink) {
        return query_each(connection, sql, values, map_row, sink);
    });
}

}  // namespace shelvix::db
