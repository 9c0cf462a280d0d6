#pragma once
// Copying a library book's EPUB to the reader, resumably, then opening it in
// KOReader. One copy at a time in the process; each remote step is an SSH
// run of its own.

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

// The reader path a library book is copied to: its title and its first
// author's name, in the forms a lookup derives from that name.
std::string reader_target(std::string_view title, std::string_view author);

}  // namespace shelvix::kobo::sync
