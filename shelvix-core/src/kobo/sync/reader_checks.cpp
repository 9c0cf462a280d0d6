#include "kobo/sync/reader_checks.h"

#include "common/utf8.h"
#include "kobo/sync/reader_replies.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::uint64_t kCheckAllowanceSecs = 10;
// The cut copies the kept chunks once, on the reader's own storage.
constexpr std::uint64_t kCutBackAllowanceSecs = 60;

}  // namespace

Task<Expected<Done, SyncError>> check_free_space(const ReaderLink& link, std::uint64_t size) {
    auto run = link.run(free_space_command(), kCheckAllowanceSecs);
    const ssh::CommandOutput ran = co_await std::move(run);
    if (ran.code != 0) co_return fail(SyncError::other(ran.output));
    if (!has_room_for(available_kib(ran.output), size)) co_return fail(SyncError{SyncError::StorageFull, {}});
    co_return Done{};
}

Task<Expected<Done, SyncError>> check_target_absent(const ReaderLink& link, const ReaderFiles& files) {
    auto run = link.run(presence_command(files), kCheckAllowanceSecs);
    const ssh::CommandOutput ran = co_await std::move(run);
    if (ran.code != 0) co_return fail(SyncError::other(ran.output));
    if (ran.output.find("present") != std::string::npos) co_return fail(SyncError{SyncError::AppearedSince, {}});
    co_return Done{};
}

PartProbe parse_probe(const std::string& output) {
    PartProbe probe;
    probe.part_size = last_number_line(output).value_or(0);
    const std::vector<std::string_view> lines = reader_lines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string_view trimmed = utf8::trim(*line);
        if (!trimmed.starts_with(kSourceTag)) continue;
        probe.note = std::string(utf8::trim(trimmed.substr(kSourceTag.size())));
        break;
    }
    return probe;
}

std::uint64_t kept_bytes(const PartProbe& probe, const std::string& note, std::uint64_t size) {
    if (probe.note != note || probe.part_size > size) return 0;
    if (probe.part_size == size) return size;
    // A run cut off inside a chunk leaves part of it; the whole chunks before
    // it were each confirmed.
    return probe.part_size - probe.part_size % kChunkBytes;
}

Task<Expected<std::uint64_t, SyncError>> resume_offset(const ReaderLink& link, const ReaderFiles& files,
                                                       std::string note, std::uint64_t size) {
    auto probe_run = link.run(probe_command(files), kCheckAllowanceSecs);
    const ssh::CommandOutput probed = co_await std::move(probe_run);
    if (probed.code != 0) co_return fail(SyncError::other(probed.output));
    const PartProbe probe = parse_probe(probed.output);
    const std::uint64_t keep = kept_bytes(probe, note, size);
    if (keep > 0 && keep == probe.part_size) co_return keep;
    if (keep > 0) {
        auto cut_run = link.run(cut_back_command(files, keep), kCutBackAllowanceSecs);
        const ssh::CommandOutput cut = co_await std::move(cut_run);
        if (cut.code == 0 && last_number_line(cut.output) == keep) co_return keep;
    }
    // Nothing of this source to keep: start over, and say whose the new part is.
    auto restart_run = link.run(restart_command(files, note), kCheckAllowanceSecs);
    const ssh::CommandOutput restarted = co_await std::move(restart_run);
    if (restarted.code != 0) co_return fail(SyncError::other(restarted.output));
    co_return std::uint64_t{0};
}

}  // namespace shelvix::kobo::sync
