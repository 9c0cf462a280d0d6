/*
 * Makes throwaway libraries and databases for the tests, so that the fixture itself is never
 * written to. Changes are made with SQL on a file in a temporary folder, whose bytes are then read
 * back for opening in memory. Setup errors are thrown, except in open_bytes, which records a test
 * failure.
 */
#include "test_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace shelvix::testing {
namespace {

namespace fs = std::filesystem;

void same_text(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_result_value(context, values[0]);
}

void fixed_uuid(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_text(context, "00000000-0000-0000-0000-000000000000", -1, SQLITE_STATIC);
}

void always_true(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 1); }

// Runs the SQL on a file, which SQLite creates when missing. The three functions are registered
// first because SQLite does not know them itself: a statement or trigger calling one would fail.
// Their fixed results keep the outcome repeatable.
void run_sql(const fs::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(raw);
        throw std::runtime_error("cannot open " + file.string());
    }
    db::Connection connection(raw);
    sqlite3_create_function(raw, "title_sort", 1, SQLITE_UTF8, nullptr, same_text, nullptr, nullptr);
    sqlite3_create_function(raw, "uuid4", 0, SQLITE_UTF8, nullptr, fixed_uuid, nullptr, nullptr);
    sqlite3_create_function(raw, "books_list_filter", 1, SQLITE_UTF8, nullptr, always_true, nullptr,
                            nullptr);
    char* error = nullptr;
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free, as the text belongs to SQLite's allocation.
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("test SQL failed: " + message);
    }
}

db::Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return db::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

fs::path fixture_library() { return fs::path(SHELVIX_FIXTURES_DIR) / "calibre-small"; }

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real path
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "shelvix-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload without exceptions, since one leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path copy_fixture_library(const TempDir& dir) {
    const fs::path target = dir.path() / "library";
    fs::copy(fixture_library(), target, fs::copy_options::recursive);
    // Copies can take over read-only permissions from the fixture, which would stop a test from
    // changing them.
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    return target;
}

db::Bytes changed_fixture_bytes(const std::string& sql) {
    TempDir dir;
    const fs::path copy = dir.path() / "metadata.db";
    fs::copy_file(fixture_library() / "metadata.db", copy);
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    if (!sql.empty()) run_sql(copy, sql);
    return read_file(copy);
}

db::Bytes database_bytes(const std::string& sql) {
    TempDir dir;
    const fs::path file = dir.path() / "made.db";
    run_sql(file, sql);
    // Read into memory before dir goes out of scope and deletes the file.
    return read_file(file);
}

db::Connection open_bytes(const db::Bytes& bytes) {
    auto opened = db::open_in_memory(bytes);
    if (!opened) {
        ADD_FAILURE() << "open failed: " << opened.error().fmt();
        // The caller gets an empty connection here and has to check for it, because ADD_FAILURE
        // does not end the test.
        return nullptr;
    }
    return std::move(*opened);
}

}  // namespace shelvix::testing
