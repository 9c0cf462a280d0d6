/*
 * Turns the reason a copy stopped into the text the user reads and wraps it as a Failed outcome
 * with code 1.
 */
#include "kobo/sync/sync_error.h"

#include "common/utf8.h"

namespace shelvix::kobo::sync {
namespace {

constexpr std::size_t kShownChars = 300;

}  // namespace

std::string sync_error_message(const SyncError& error) {
    switch (error.kind) {
        case SyncError::NoEpub: return "No EPUB format in Calibre for this book \u2014 sync needs an EPUB.";
        case SyncError::EmptyEpub: return "Calibre's EPUB file is empty \u2014 not syncing.";
        case SyncError::StorageFull: return "Kobo storage is full \u2014 free space and try again.";
        case SyncError::AppearedSince:
            return "The book appeared on the Kobo since \u2014 just tap Read on Kobo again.";
        case SyncError::CopyRunning: return kCopyRunningMessage;
        // Cut short, the record's path would be lost, and with it the way out.
        case SyncError::HostKeyRefused: return "Sync failed: " + utf8::sanitize(error.text);
        // Leaves the switch instead of returning, so the shortened text below is also the
        // function's closing return.
        case SyncError::Other: break;
    }
    // Sanitized before it is cut, so the 300 characters are counted in the cleaned text; the
    // prefix comes on top of them.
    return "Sync failed: " + utf8::truncate_chars(utf8::sanitize(error.text), kShownChars);
}

KoboOutcome failed_outcome(const SyncError& error) { return Failed{sync_error_message(error), 1}; }

}  // namespace shelvix::kobo::sync
