#include "kobo/sync/reader_checks.h"

#include "kobo/sync/reader_replies.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::uint64_t kCheckAllowanceSecs = 10;

}  // namespace

PartProbe parse_probe(const std::string& output) {
    PartProbe probe;
    probe.part_size = last_number_line(output).value_or(0);
    probe.note = std::string(last_tagged_text(output, kSourceTag).value_or(""));
    return probe;
}

std::uint64_t kept_bytes(const PartProbe& probe, const std::string& note, std::uint64_t size) {
    if (probe.note != note || probe.part_size > size) return 0;
    if (probe.part_size == size) return size;
    // A run cut off inside a chunk leaves part of it; the whole chunks before
    // it were each confirmed.
    return probe.part_size - probe.part_size % kChunkBytes;
}

Task<Expected<std::uint64_t, SyncError>> check_free_space(const ReaderLink& link, const ReaderFiles& files,
                                                          std::string note, std::uint64_t size) {
    auto run = link.step(room_command(files), kCheckAllowanceSecs);
    auto ran = co_await std::move(run);
    if (!ran) co_return fail(std::move(ran).error());
    if (ran->code != 0) co_return fail(SyncError::other(ran->output));
    const std::uint64_t available = available_kib(last_tagged_text(ran->output, "room:").value_or(""));
    // The book's own part counts: a resume needs room for the rest alone.
    const std::uint64_t kept = kept_bytes(parse_probe(ran->output), note, size);
    if (!has_room_for(available, size - kept)) co_return fail(SyncError{SyncError::StorageFull, {}});
    co_return available;
}

Task<Expected<Done, SyncError>> check_target_absent(const ReaderLink& link, const ReaderFiles& files) {
    auto run = link.step(presence_command(files), kCheckAllowanceSecs);
    auto ran = co_await std::move(run);
    if (!ran) co_return fail(std::move(ran).error());
    if (ran->code != 0) co_return fail(SyncError::other(ran->output));
    if (ran->output.find("present") != std::string::npos) co_return fail(SyncError{SyncError::AppearedSince, {}});
    co_return Done{};
}

Task<Expected<std::uint64_t, SyncError>> resume_offset(const ReaderLink& link, const ReaderFiles& files,
                                                       const PartProbe& probe, std::string token, std::string note,
                                                       std::uint64_t size, std::uint64_t available_kib) {
    const std::uint64_t keep = kept_bytes(probe, note, size);
    // The part may have changed since the room was measured.
    if (!has_room_for(available_kib, size - keep)) co_return fail(SyncError{SyncError::StorageFull, {}});
    if (keep > 0) co_return keep;
    // Nothing of this source to keep: start over, and say whose the new part is.
    auto run = link.step(restart_command(files, token, note), kCheckAllowanceSecs);
    auto restarted = co_await std::move(run);
    if (!restarted) co_return fail(std::move(restarted).error());
    if (has_line(restarted->output, kLockLost)) co_return fail(SyncError{SyncError::CopyRunning, {}});
    if (restarted->code != 0) co_return fail(SyncError::other(restarted->output));
    co_return std::uint64_t{0};
}

}  // namespace shelvix::kobo::sync
