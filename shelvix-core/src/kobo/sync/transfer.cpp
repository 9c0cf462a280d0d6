#include "kobo/sync/transfer.h"

#include <algorithm>
#include <span>

#include "common/utf8.h"
#include "kobo/sync/progress.h"
#include "kobo/sync/reader_replies.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::uint64_t kChunkAllowanceSecs = 120;
constexpr std::uint64_t kCommitAllowanceSecs = 30;
constexpr std::size_t kTimeoutShownChars = 200;
constexpr std::size_t kCommitShownChars = 250;

std::string first_chars(const std::string& text, std::size_t count) {
    return utf8::truncate_chars(utf8::sanitize(text), count);
}

}  // namespace

std::optional<std::string> chunk_failure(const ssh::CommandOutput& ran, std::uint64_t offset,
                                         std::uint64_t chunk_end, std::uint64_t size) {
    const std::string position = std::to_string(offset) + "/" + std::to_string(size);
    if (ran.code == ssh::kTimedOut) {
        return first_chars(ran.output, kTimeoutShownChars) + " (chunk timed out at " + position +
               " bytes \u2014 retry resumes)";
    }
    const auto count = last_tagged_number(ran.output, "chunk:");
    if (ran.code == 0 && count == chunk_end) return std::nullopt;
    // No count at all: the run never got to the reader's shell, or lost it.
    const std::string kept = count ? std::to_string(*count) : "?";
    return "Kobo kept " + kept + " of " + std::to_string(chunk_end) + " bytes \u2014 retry resumes (" + position +
           " done)";
}

std::optional<SyncError> commit_failure(const ssh::CommandOutput& ran) {
    if (ran.code == 0 && ran.output.find("moved:") != std::string::npos) return std::nullopt;
    if (utf8::trim(ran.output) == "present") return SyncError{SyncError::AppearedSince, {}};
    return SyncError::other(first_chars(ran.output, kCommitShownChars) + " \u2014 retry resumes");
}

Task<Expected<Done, SyncError>> send_chunks(const ReaderLink& link, const ReaderFiles& files, const Bytes& epub,
                                            std::uint64_t offset) {
    const std::uint64_t size = epub.size();
    while (offset < size) {
        const std::uint64_t chunk_end = std::min(offset + kChunkBytes, size);
        const std::span<const std::uint8_t> chunk(epub.data() + offset, chunk_end - offset);
        auto run = link.run(chunk_commands(files, chunk), kChunkAllowanceSecs);
        const ssh::CommandOutput ran = co_await std::move(run);
        if (auto failure = chunk_failure(ran, offset, chunk_end, size)) co_return fail(SyncError::other(*failure));
        offset = chunk_end;
        set_progress(offset, size);
    }
    co_return Done{};
}

Task<Expected<Done, SyncError>> commit_part(const ReaderLink& link, const ReaderFiles& files, std::uint64_t size) {
    auto run = link.run(commit_command(files, size), kCommitAllowanceSecs);
    const ssh::CommandOutput ran = co_await std::move(run);
    if (auto failure = commit_failure(ran)) co_return fail(std::move(*failure));
    set_progress(size, size);
    co_return Done{};
}

}  // namespace shelvix::kobo::sync
