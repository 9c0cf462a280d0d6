#pragma once
// The reader side before the transfer: room for what is left to send, the
// book's folder, no file in its place yet, and how much of an earlier
// attempt can be kept.

#include <cstdint>
#include <string>

#include "common/async.h"
#include "common/expected.h"
#include "kobo/ssh/command_runner.h"
#include "kobo/sync/copy_commands.h"
#include "kobo/sync/reader_link.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

// What a probe printed: the part's size and the note found beside it.
struct PartProbe {
    std::uint64_t part_size = 0;
    std::string note;  // empty when there is none
    bool operator==(const PartProbe&) const = default;
};
PartProbe parse_probe(const std::string& output);

// How much of a probed part a copy of this source keeps: all of it when it
// is whole chunks or the whole size, else its whole chunks; 0 for another
// source's or a longer part.
std::uint64_t kept_bytes(const PartProbe& probe, const std::string& note, std::uint64_t size);

// The tasks below borrow the link and the files: their caller keeps them
// until the task has ended.

// The reader's free space in KiB, before anything is written. StorageFull
// unless it has room for what is left to send, as far as the part there now
// tells, and 1 MiB more.
Task<Expected<std::uint64_t, SyncError>> check_free_space(const ReaderLink& link, const ReaderFiles& files,
                                                          std::string note, std::uint64_t size);

// Creates the target's folder; AppearedSince when something is at the target.
Task<Expected<Done, SyncError>> check_target_absent(const ReaderLink& link, const ReaderFiles& files);

// The offset the transfer starts at, once the copy holds the lock and has
// probed the part: what the part holds when it belongs to this source (its
// note matches), whole chunks only (the first chunk run cuts the rest off),
// or else 0 with the part dropped and this source's note written.
// StorageFull when what is left to send does not fit into available_kib.
Task<Expected<std::uint64_t, SyncError>> resume_offset(const ReaderLink& link, const ReaderFiles& files,
                                                       const PartProbe& probe, std::string token, std::string note,
                                                       std::uint64_t size, std::uint64_t available_kib);

}  // namespace shelvix::kobo::sync
