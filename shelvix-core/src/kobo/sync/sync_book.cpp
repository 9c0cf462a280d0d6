/*
 * Runs one copy of a book from the library to the reader and then opens it there. sync_book claims
 * the slot, reads the book and hands its bytes to copy_to_reader, which checks the free space and
 * the target before it takes the lock on the reader. transfer_under_lock then finds the resume
 * offset, sends the chunks and commits the part. The steps depend on this order, and the first one
 * that fails ends the run with its own error.
 */
#include "kobo/sync/sync_book.h"

#include "common/sha256.h"
#include "kobo/open/open_path.h"
#include "kobo/reader_index.h"
#include "kobo/ssh/link_timings.h"
#include "kobo/sync/copy_lock.h"
#include "kobo/sync/copy_slot.h"
#include "kobo/sync/library_book.h"
#include "kobo/sync/progress.h"
#include "kobo/sync/reader_checks.h"
#include "kobo/sync/source_note.h"
#include "kobo/sync/transfer.h"

namespace shelvix::kobo::sync {
namespace {

struct Source {
    // A reference, not a copy: the bytes must outlive the transfer, and they do because sync_book
    // keeps the book in its own frame until copy_to_reader has finished.
    const Bytes& epub;
    std::string sha256;
    std::string note;
};

// From the lock taken up to the part renamed into place.
Task<Expected<Done, SyncError>> transfer_under_lock(const ReaderLink& link, const ReaderFiles& files,
                                                    const LockKey& key, const Source& source, const PartProbe& probe,
                                                    std::uint64_t available_kib) {
    const std::uint64_t size = source.epub.size();
    auto resume = resume_offset(link, files, probe, key.token, source.note, size, available_kib);
    auto offset = co_await std::move(resume);
    if (!offset) co_return fail(std::move(offset).error());
    // A resumed copy starts its display at the resume offset, not at zero.
    set_progress(*offset, size);
    auto chunks = send_chunks(link, files, key, source.epub, *offset);
    if (auto sent = co_await std::move(chunks); !sent) co_return fail(std::move(sent).error());
    // The same token, with a quiet time worked out from the commit's allowance, which grows with
    // the size: 100 MiB gives 30 + 100 = 130 s, against the 120 s of a chunk.
    const LockKey commit_key{key.token, lock_quiet_secs(commit_allowance_secs(size))};
    auto commit = commit_part(link, files, commit_key, size, source.sha256);
    if (auto committed = co_await std::move(commit); !committed) co_return fail(std::move(committed).error());
    co_return Done{};
}

// Everything up to the book in place and listed.
Task<Expected<Done, SyncError>> copy_to_reader(const ReaderLink& link, const ReaderFiles& files, const Bytes& epub) {
    Source source{epub, sha256_hex({reinterpret_cast<const char*>(epub.data()), epub.size()}), {}};
    // Built from the size and the hash, so it can only be filled in once the hash is known.
    source.note = source_note(epub.size(), source.sha256);

    auto room = check_free_space(link, files, source.note, epub.size());
    auto available = co_await std::move(room);
    if (!available) co_return fail(std::move(available).error());
    auto absent = check_target_absent(link, files);
    if (auto checked = co_await std::move(absent); !checked) co_return fail(std::move(checked).error());

    const LockKey key{new_lock_token(), lock_quiet_secs(kChunkAllowanceSecs)};
    auto lock = take_lock(link, files, key);
    auto probe = co_await std::move(lock);
    if (!probe) co_return fail(std::move(probe).error());
    auto transfer = transfer_under_lock(link, files, key, source, *probe, *available);
    if (auto moved = co_await std::move(transfer); !moved) {
        // The lock went with a committed part; after a failure it is given up
        // here, and one this run cannot reach gives way to the next copy.
        auto release = release_lock(link, files, key.token);
        // The answer is dropped, so the caller hears why the copy stopped and not how the release
        // went.
        co_await std::move(release);
        co_return fail(std::move(moved).error());
    }
    // Reached only after a successful commit, so a copy that stopped adds nothing to the index.
    add_to_index(link.ip, files.target);
    co_return Done{};
}

}  // namespace

Task<KoboOutcome> sync_book(db::LibrarySpec library, std::string ip, ssh::SshAuth auth,
                            std::int64_t book_id) {
    // Before the counters are touched: they belong to the copy under way.
    const CopySlot slot;
    // The slot lives in this coroutine's frame, so it spans the opening as well as the copy.
    if (!slot.held()) co_return Failed{kCopyBusyMessage, 1};
    set_progress(0, 0);
    ssh::reset_link_timings();

    auto read = read_library_book(library, book_id);
    auto book = co_await std::move(read);
    if (!book) co_return failed_outcome(book.error());
    const ReaderFiles files = ReaderFiles::for_target(library_target(book->names));
    // ip and auth are moved from here on; the later steps, the opening included, read them from
    // link.
    const ReaderLink link{std::move(ip), std::move(auth)};

    auto copy = copy_to_reader(link, files, book->epub);
    if (auto copied = co_await std::move(copy); !copied) co_return failed_outcome(copied.error());

    auto open = open::open_path(link.auth, link.ip, files.target, "Synced but failed to open on Kobo: ");
    co_return co_await std::move(open);
}

}  // namespace shelvix::kobo::sync
