#pragma once
// The transfer of a copy: the EPUB's bytes from the offset on in chunks of
// 1 MiB, each one SSH run that appends it to the part file and reports the
// part's size, then the size check and the rename to the target.

#include <cstdint>

#include "common/async.h"
#include "common/bytes.h"
#include "common/expected.h"
#include "kobo/ssh/command_runner.h"
#include "kobo/sync/copy_commands.h"
#include "kobo/sync/reader_link.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

// Confirmed chunk by chunk, the progress counters following; a chunk the
// reader did not take whole ends the copy with a text ending in "retry resumes".
Task<Expected<Done, SyncError>> send_chunks(const ReaderLink& link, const ReaderFiles& files, const Bytes& epub,
                                            std::uint64_t offset);

// The part renamed to the target once it holds every byte.
Task<Expected<Done, SyncError>> commit_part(const ReaderLink& link, const ReaderFiles& files, std::uint64_t size);

// How one chunk run went: nothing when the reader holds exactly chunk_end
// bytes, else the failure's text.
std::optional<std::string> chunk_failure(const ssh::CommandOutput& ran, std::uint64_t offset,
                                         std::uint64_t chunk_end, std::uint64_t size);

// How the commit run went, likewise.
std::optional<SyncError> commit_failure(const ssh::CommandOutput& ran);

}  // namespace shelvix::kobo::sync
