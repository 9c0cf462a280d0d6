// Prints the statement behind an entry, with its bound values as sqlite3
// shell parameter commands, so the shell can run the very same query.
//
//   query_statement books|authors|search

#include <cstdio>
#include <string>

#include "db/books.h"
#include "db/browse.h"
#include "db/search.h"

namespace {

std::string sql_literal(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace shelvix::db;
    const std::string entry = argc == 2 ? argv[1] : "";
    std::string sql;
    std::vector<std::string> values;
    if (entry == "books") {
        sql = books_list_statement(false, false, false, false);
    } else if (entry == "authors") {
        sql = authors_statement(false);
    } else if (entry == "search") {
        SearchParams params;
        params.query = "dune";  // the entry benchmarks' search
        SearchStatement search = build_search(params);
        sql = std::move(search.sql);
        values = std::move(search.values);
    } else {
        std::fprintf(stderr, "usage: query_statement books|authors|search\n");
        return 2;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::printf(".parameter set ?%zu %s\n", i + 1, sql_literal(values[i]).c_str());
    }
    std::printf("%s;\n", sql.c_str());
    return 0;
}
