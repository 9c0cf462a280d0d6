/*
 * Checks the wording and the code a failed sync ends with. Each test builds a SyncError, from a
 * bare kind or through one of the helpers that take a text, and passes it to sync_error_message.
 * In two of the tests failed_outcome must wrap that same message in a Failed with code 1, so the
 * two functions have to change together.
 */
#include "kobo/sync/sync_error.h"

#include <gtest/gtest.h>

namespace shelvix::kobo::sync {
namespace {

TEST(SyncError, EachKindHasItsMessageAndCodeOne) {
    const std::pair<SyncError, const char*> cases[] = {
        {{SyncError::NoEpub, {}}, "No EPUB format in Calibre for this book \u2014 sync needs an EPUB."},
        {{SyncError::EmptyEpub, {}}, "Calibre's EPUB file is empty \u2014 not syncing."},
        {{SyncError::StorageFull, {}}, "Kobo storage is full \u2014 free space and try again."},
        {{SyncError::AppearedSince, {}}, "The book appeared on the Kobo since \u2014 just tap Read on Kobo again."},
        {SyncError::other("ssh connect timed out"), "Sync failed: ssh connect timed out"},
        {{SyncError::CopyRunning, {}},
         "Another copy of this book to the Kobo is running; try again once it has finished (a copy that was cut "
         "off gives way within a few minutes)."},
    };
    for (const auto& [error, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(sync_error_message(error), message);
        EXPECT_EQ(failed_outcome(error), (KoboOutcome{Failed{message, 1}}));
    }
}

TEST(SyncError, OtherShowsTheFirst300CharactersNeverHalfOfOne) {
    std::string text;
    // The mix of one-byte and two-byte characters tells a limit in characters from one in bytes.
    // The expected 300 characters are 150 pairs, or 450 bytes; a cut at 300 bytes would stop after
    // 100 pairs, at 200 characters.
    for (int i = 0; i < 250; ++i) text += "a\xc3\xa9";  // 500 characters, 750 bytes
    std::string first_300;
    for (int i = 0; i < 150; ++i) first_300 += "a\xc3\xa9";
    EXPECT_EQ(sync_error_message(SyncError::other(text)), "Sync failed: " + first_300);
    // A text exactly at the limit loses nothing.
    const std::string exactly_300(300, 'x');
    EXPECT_EQ(sync_error_message(SyncError::other(exactly_300)), "Sync failed: " + exactly_300);
}

// The runner's text of a refused host key names the record, whose path may
// be long: cut short, the user would not learn where to look.
TEST(SyncError, ARefusedHostKeyIsShownWhole) {
    // The 400-letter folder alone is longer than the 300 characters that other keeps, so the file
    // name and the advice after it appear only because this kind is not cut.
    const std::string text = "ssh connect failed: host key of 10.0.0.7 has changed (/home/" + std::string(400, 'd') +
                             "/kobo_host_keys.json); if the reader was reset, remove its entry there";
    EXPECT_EQ(sync_error_message(SyncError::host_key_refused(text)), "Sync failed: " + text);
    EXPECT_EQ(failed_outcome(SyncError::host_key_refused(text)), (KoboOutcome{Failed{"Sync failed: " + text, 1}}));
}

}  // namespace
}  // namespace shelvix::kobo::sync
