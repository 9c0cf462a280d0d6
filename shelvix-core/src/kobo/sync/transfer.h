#pragma once
// The transfer of a copy: the EPUB's bytes from the offset on in chunks of
// 1 MiB, each one SSH run that appends it to the part file and reports the
// part's size, then the size and SHA-256 check and the rename to the target.

#include <cstdint>
#include <optional>
#include <string>

#include "common/async.h"
#include "common/bytes.h"
#include "common/expected.h"
#include "kobo/ssh/command_runner.h"
#include "kobo/sync/copy_commands.h"
#include "kobo/sync/reader_link.h"
#include "kobo/sync/sync_error.h"

namespace shelvix::kobo::sync {

inline constexpr std::uint64_t kChunkAllowanceSecs = 120;

// The commit hashes the whole part on the reader: 30 s and a second for
// every MiB begun, some twenty times what a slow reader needs.
std::uint64_t commit_allowance_secs(std::uint64_t size);

// Confirmed chunk by chunk, the progress counters following; a chunk the
// reader did not take whole ends the copy with a text ending in "retry
// resumes". Every chunk run refreshes the lock and refuses to append once it
// is no longer this copy's.
Task<Expected<Done, SyncError>> send_chunks(const ReaderLink& link, const ReaderFiles& files, const LockKey& key,
                                            const Bytes& epub, std::uint64_t offset);

// The part renamed to the target once it holds every byte of the source
// (its SHA-256 on the reader is sha256_hex); the lock goes with it. A part
// with other bytes is removed.
Task<Expected<Done, SyncError>> commit_part(const ReaderLink& link, const ReaderFiles& files, const LockKey& key,
                                            std::uint64_t size, std::string sha256_hex);

// How one chunk run went: nothing when the reader holds exactly chunk_end
// bytes, else why not.
std::optional<SyncError> chunk_failure(const ssh::CommandOutput& ran, std::uint64_t offset, std::uint64_t chunk_end,
                                       std::uint64_t size);

// How the commit run went, likewise.
std::optional<SyncError> commit_failure(const ssh::CommandOutput& ran);

}  // namespace shelvix::kobo::sync
