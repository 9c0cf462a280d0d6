#pragma once
// What the library database says of a book's names on the reader: its title
// and its first author, in Calibre's sort form and as shown. The copy names
// its target from them, and a look-up of the same book tests that target, so
// both read them here.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/expected.h"
#include "kobo/sync/find_epub.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

struct BookNames {
    std::string folder;  // Calibre's folder of the book, relative to the library
    std::string title;
    std::string author_sort;  // the first author's sort form ("Le Guin, Ursula K.")
    std::string author_name;  // and name ("Ursula K. Le Guin")
    bool operator==(const BookNames&) const = default;
};

// Nothing when the book has no row, no author, or a value that is NULL or
// not text.
std::optional<BookNames> read_book_names(sqlite3* connection, std::int64_t book_id);

// What one read of the book's row gives: its folder, which a book without an
// author or title still has, its names as above, and its EPUB in that folder.
struct BookRecord {
    std::optional<std::string> folder;    // nothing when the book has no row or its path is not text
    std::optional<BookNames> names;
    Expected<EpubFile, SyncError> epub;   // find_epub's answer; NoEpub when there is no folder
};

BookRecord read_book_record(sqlite3* connection, std::int64_t book_id);

// The reader path a copy of the book takes: the author's sort form names the
// folder, the author's name goes into the file name.
std::string library_target(const BookNames& names);

}  // namespace shelvix::kobo::sync
