#pragma once
// Test libraries: copies of the Calibre-made fixture, changed copies for the
// shapes it lacks, and small databases built from SQL.

#include <filesystem>
#include <string>

#include "db/library_spec.h"
#include "db/open.h"
#include "db/sqlite.h"

namespace shelvix::testing {

// The read-only Calibre library kept with the sources.
std::filesystem::path fixture_library();

// A fresh folder removed with everything in it when dropped.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file as text; empty for a file that does not open.
std::string read_text(const std::filesystem::path& path);

// A full copy of the fixture library (books, covers, metadata.db) inside dir.
std::filesystem::path copy_fixture_library(const TempDir& dir);

// The bytes of the fixture's metadata.db after running sql on a copy of it.
// Calibre's own SQL functions that its triggers call are given stand-ins.
db::Bytes changed_fixture_bytes(const std::string& sql = "");

// The bytes of a database made from sql alone.
db::Bytes database_bytes(const std::string& sql);

// An in-memory connection opened from the bytes; fails the test on error.
db::Connection open_bytes(const db::Bytes& bytes);

inline db::Connection open_fixture(const std::string& sql = "") {
    return open_bytes(changed_fixture_bytes(sql));
}

inline db::LibrarySpec local_library(std::string dir = "/lib") {
    return db::LocalLibrary{std::move(dir)};
}

}  // namespace shelvix::testing
