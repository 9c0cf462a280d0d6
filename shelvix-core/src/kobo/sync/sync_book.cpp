#include "kobo/sync/sync_book.h"

#include "common/utf8.h"
#include "kobo/open/open_path.h"
#include "kobo/reader_index.h"
#include "kobo/reader_naming.h"
#include "kobo/sync/copy_slot.h"
#include "kobo/sync/library_book.h"
#include "kobo/sync/progress.h"
#include "kobo/sync/reader_checks.h"
#include "kobo/sync/source_note.h"
#include "kobo/sync/transfer.h"

namespace shelvix::kobo::sync {
namespace {

// Everything up to the book in place and listed.
Task<Expected<Done, SyncError>> copy_to_reader(const ReaderLink& link, const ReaderFiles& files, const Bytes& epub) {
    const std::uint64_t size = epub.size();
    auto room = check_free_space(link, size);
    if (auto checked = co_await std::move(room); !checked) co_return fail(std::move(checked).error());
    auto absent = check_target_absent(link, files);
    if (auto checked = co_await std::move(absent); !checked) co_return fail(std::move(checked).error());
    auto resume = resume_offset(link, files, source_note(epub), size);
    auto offset = co_await std::move(resume);
    if (!offset) co_return fail(std::move(offset).error());
    set_progress(*offset, size);
    auto chunks = send_chunks(link, files, epub, *offset);
    if (auto sent = co_await std::move(chunks); !sent) co_return fail(std::move(sent).error());
    auto commit = commit_part(link, files, size);
    if (auto committed = co_await std::move(commit); !committed) co_return fail(std::move(committed).error());
    add_to_index(link.ip, files.target);
    co_return Done{};
}

}  // namespace

std::string reader_target(std::string_view title, std::string_view author) {
    const std::string_view name = utf8::trim(author);
    return target_path(utf8::trim(title), author_sort_form(name), author_display_form(name));
}

Task<KoboOutcome> sync_book(db::LibrarySpec library, std::string ip, ssh::SshAuth auth,
                            std::int64_t book_id) {
    // Before the counters are touched: they belong to the copy under way.
    const CopySlot slot;
    if (!slot.held()) co_return Failed{kCopyBusyMessage, 1};
    set_progress(0, 0);
    reset_timings();

    auto read = read_library_book(library, book_id);
    auto book = co_await std::move(read);
    if (!book) co_return failed_outcome(book.error());
    const ReaderFiles files = ReaderFiles::for_target(reader_target(book->title, book->author));
    const ReaderLink link{std::move(ip), std::move(auth)};

    auto copy = copy_to_reader(link, files, book->epub);
    if (auto copied = co_await std::move(copy); !copied) co_return failed_outcome(copied.error());

    auto open = open::open_path(link.auth, link.ip, files.target, "Synced but failed to open on Kobo: ");
    co_return co_await std::move(open);
}

}  // namespace shelvix::kobo::sync
