#pragma once
// "Read on Kobo": is a library book on the reader, and under which path?
// The reader is woken first (the library, when given, is read meanwhile);
// then the path this program would have copied the book to is tried, then
// the list of the reader's books. A book not found is answered with the
// path a copy would take and its EPUB's size.

#include <cstdint>
#include <optional>
#include <string>

#include "common/async.h"
#include "db/library_spec.h"
#include "kobo/open/resolution.h"
#include "kobo/ssh/command_runner.h"

namespace shelvix::kobo::open {

// The library and the book's id: the library's names of the book give its
// expected path as the copy names it, and its EPUB's size the offer of a
// book missing from the reader.
struct LibraryBook {
    db::LibrarySpec library;
    std::int64_t book_id = 0;
};

Task<Resolution> resolve_book(ssh::SshAuth auth, std::string ip, std::string title, std::string author,
                              std::optional<LibraryBook> library_book);

// The answer to the wake run ("echo ok"), or nothing when the reader is
// awake. A failed login and a refused host key pass the run's text on as
// it is: neither is a sleeping reader.
std::optional<LookupFailed> wake_failure(const ssh::CommandOutput& ran, const std::string& ip);

// The run that prints "exists:<path>" when the path is a regular file on the
// reader, else "missing"; and whether its output says the file is there.
std::string exists_check_command(const std::string& path);
bool exists_check_found(const std::string& output);

}  // namespace shelvix::kobo::open
