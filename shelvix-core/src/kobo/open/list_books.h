#pragma once
// The EPUB files on the reader, listed with one find over SSH.

#include <cstddef>
#include <string>
#include <vector>

#include "common/async.h"
#include "common/expected.h"
#include "kobo/ssh/command_runner.h"

namespace shelvix::kobo::open {

// Names end in NUL, not in a line feed: a folder named "x" + line feed must
// not make one listed name read as two. The reader's sort may lack -z, so
// the paths are sorted here. The start-script test comes first, so that
// the run's status is find's own.
std::string list_books_command();

// What the listing run may print: a reader with tens of thousands of books
// prints several MB.
inline constexpr std::size_t kListingOutputBytes = std::size_t{32} << 20;

struct ReaderListing {
    std::vector<std::string> paths;  // below /mnt/onboard/ only, in byte order
    // KOReader's start script is there: the storage is mounted, and an empty
    // listing means a reader without books.
    bool start_script = false;
    bool operator==(const ReaderListing&) const = default;
};

struct ListFailure {
    std::string message;  // "Failed to list books on Kobo: <output>", or a refused host key's text
    std::int32_t code = 0;
    bool operator==(const ListFailure&) const = default;
};

Task<Expected<ReaderListing, ListFailure>> list_books(std::string ip, ssh::SshAuth auth);

// What a listing run gave. Whole only when find ended by itself: with 0, or
// with 1 after printing books (it met an unreadable folder and listed the
// rest). A run that timed out, lost its link, ended otherwise or lost part
// of its output lists only some books, and is a failure: kept as the list,
// it would make books on the reader look missing.
Expected<ReaderListing, ListFailure> listing_result(const ssh::CommandOutput& ran);

}  // namespace shelvix::kobo::open
