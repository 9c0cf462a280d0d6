/*
 * Sends the missing bytes of a book to the reader and judges each remote run by what it printed.
 * send_chunks goes from the offset to the end, one run per chunk, and passes each answer to
 * chunk_failure; commit_part makes the closing run and passes its answer to commit_failure. A step
 * that yields no output passes its own error on, while a run that came back is classified from its
 * exit code and its output. Offset and progress move on only after a chunk is confirmed, so a
 * failure reports the last confirmed position.
 */
#include "kobo/sync/transfer.h"

#include <algorithm>
#include <span>

#include "common/utf8.h"
#include "kobo/sync/progress.h"
#include "kobo/sync/reader_replies.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::uint64_t kCommitBaseSecs = 30;
constexpr std::size_t kTimeoutShownChars = 200;
constexpr std::size_t kCommitShownChars = 250;

std::string first_chars(const std::string& text, std::size_t count) {
    return utf8::truncate_chars(utf8::sanitize(text), count);
}

}  // namespace

std::uint64_t commit_allowance_secs(std::uint64_t size) {
    // A chunk begun counts as a whole one: 2.5 MiB gives 30 + 2 + 1 = 33 s, exactly 2 MiB gives 32
    // s.
    return kCommitBaseSecs + size / kChunkBytes + (size % kChunkBytes != 0 ? 1 : 0);
}

std::optional<SyncError> chunk_failure(const ssh::CommandOutput& ran, std::uint64_t offset, std::uint64_t chunk_end,
                                       std::uint64_t size) {
    const std::string position = std::to_string(offset) + "/" + std::to_string(size);
    // Looked at first, because the output of a run that was cut off may lack the lines examined
    // below.
    if (ran.code == ssh::kTimedOut) {
        return SyncError::other(first_chars(ran.output, kTimeoutShownChars) + " (chunk timed out at " + position +
                                " bytes \u2014 retry resumes)");
    }
    if (has_line(ran.output, kLockLost)) return SyncError{SyncError::CopyRunning, {}};
    const auto count = last_tagged_number(ran.output, "chunk:");
    // Both are needed: code 0 with another count, or the right count with a failing code, goes on
    // to the failures below. A missing count equals no chunk_end.
    if (ran.code == 0 && count == chunk_end) return std::nullopt;
    // Short of the chunk's end, with less room left than was missing: the
    // storage filled up. The part stays for the resume.
    const auto room = last_tagged_text(ran.output, "room:");
    const auto free_kib = room ? reported_kib(*room) : std::nullopt;
    // The missing bytes are rounded up to whole KiB: with 1,000,000 of 1,048,576 bytes kept,
    // 48,576 are missing, which makes 48 KiB, so 47 KiB free counts as full and 48 does not. The
    // test that count is below chunk_end must come first, since the unsigned subtraction would
    // wrap round otherwise.
    if (free_kib && count && *count < chunk_end && *free_kib < (chunk_end - *count + 1023) / 1024) {
        return SyncError::other("the Kobo's storage is full: it kept " + std::to_string(*count) + " of " +
                                std::to_string(chunk_end) + " bytes and has " + std::to_string(*free_kib * 1024) +
                                " bytes free \u2014 free some space; retry resumes (" + position + " done)");
    }
    // No count at all: the run never got to the reader's shell, or lost it.
    const std::string kept = count ? std::to_string(*count) : "?";
    return SyncError::other("Kobo kept " + kept + " of " + std::to_string(chunk_end) + " bytes \u2014 retry resumes (" +
                            position + " done)");
}

std::optional<SyncError> commit_failure(const ssh::CommandOutput& ran) {
    // Code 0 alone is not enough; the run must also have reported the move.
    if (ran.code == 0 && ran.output.find("moved:") != std::string::npos) return std::nullopt;
    if (has_line(ran.output, kLockLost)) return SyncError{SyncError::CopyRunning, {}};
    if (utf8::trim(ran.output) == "present") return SyncError{SyncError::AppearedSince, {}};
    if (last_tagged_text(ran.output, "hash-mismatch:")) {
        return SyncError::other(
            "the copy on the Kobo did not match Calibre's EPUB (another SHA-256) and was removed \u2014 retry sends "
            "the whole book again");
    }
    if (has_line(ran.output, "hash-failed")) {
        return SyncError::other("the Kobo could not work out the copy's SHA-256 (sha256sum) \u2014 retry resumes");
    }
    return SyncError::other(first_chars(ran.output, kCommitShownChars) + " \u2014 retry resumes");
}

Task<Expected<Done, SyncError>> send_chunks(const ReaderLink& link, const ReaderFiles& files, const LockKey& key,
                                            const Bytes& epub, std::uint64_t offset) {
    const std::uint64_t size = epub.size();
    // An offset already at size skips the loop, so a part that is complete goes straight on to the
    // commit.
    while (offset < size) {
        const std::uint64_t chunk_end = std::min(offset + kChunkBytes, size);
        // A view into the caller's bytes, so epub has to stay alive and unchanged while the chunks
        // are sent.
        const std::span<const std::uint8_t> chunk(epub.data() + offset, chunk_end - offset);
        auto run = link.step(chunk_commands(files, key, offset, chunk), kChunkAllowanceSecs);
        auto ran = co_await std::move(run);
        if (!ran) co_return fail(std::move(ran).error());
        if (auto failure = chunk_failure(*ran, offset, chunk_end, size)) co_return fail(std::move(*failure));
        offset = chunk_end;
        set_progress(offset, size);
    }
    co_return Done{};
}

Task<Expected<Done, SyncError>> commit_part(const ReaderLink& link, const ReaderFiles& files, const LockKey& key,
                                            std::uint64_t size, std::string sha256_hex) {
    // transfer_under_lock derives the lock's quiet time from this same allowance, so the two have
    // to change together.
    auto run = link.step(commit_command(files, key, size, sha256_hex), commit_allowance_secs(size));
    auto ran = co_await std::move(run);
    if (!ran) co_return fail(std::move(ran).error());
    if (auto failure = commit_failure(*ran)) co_return fail(std::move(*failure));
    set_progress(size, size);
    co_return Done{};
}

}  // namespace shelvix::kobo::sync
