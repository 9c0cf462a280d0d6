#pragma once
// Copying a library book's EPUB to the reader, resumably, then opening it in
// KOReader. One copy at a time in the process, and one copy of a book at a
// time on the reader, whichever process or computer makes it (copy_lock.h);
// each remote step is an SSH run of its own.

#include <cstdint>
#include <string>

#include "common/async.h"
#include "db/library_spec.h"
#include "kobo/outcome.h"
#include "kobo/ssh/command_runner.h"

namespace shelvix::kobo::sync {

// Opened with the open command's output once the book is in place; Failed
// with the message of the SyncError and code 1 when the copy stopped, or
// with the open run's code when only the opening failed.
Task<KoboOutcome> sync_book(db::LibrarySpec library, std::string ip, ssh::SshAuth auth,
                            std::int64_t book_id);

}  // namespace shelvix::kobo::sync
