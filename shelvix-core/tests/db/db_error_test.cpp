/*
 * Pins the exact text shown for database errors. Errors are built either directly, with a location
 * and a cause, or from an SMB failure through from_fetch, and fmt turns them into the message.
 * Comparing whole strings guards the line breaks and the hints about which setting to check.
 */
#include "db/db_error.h"

#include <gtest/gtest.h>

namespace shelvix::db {
namespace {

TEST(DbError, DisplayTextOfEveryKind) {
    struct Case {
        DbError error;
        std::string text;
    };
    // Location and cause are separate arguments: the location ends the first sentence, and the
    // cause comes last on its own line. The plain message and the unreadable kind take no
    // location.
    const Case cases[] = {
        {DbError::message("plain words"), "plain words"},
        {DbError::not_found("file:///books/metadata.db", "No such file or directory"),
         "Calibre database not found at file:///books/metadata.db.\n"
         "Check Settings \u2192 SMB server and Calibre path.\nNo such file or directory"},
        {DbError::login_failed("smb://nas/media/metadata.db", "access denied"),
         "SMB login failed for smb://nas/media/metadata.db.\n"
         "Check Settings \u2192 SMB user and password.\naccess denied"},
        {DbError::unreachable("smb://nas/media/metadata.db", "timed out"),
         "Could not reach the Calibre database at smb://nas/media/metadata.db.\ntimed out"},
        {DbError::unreadable("no such table: books"),
         "Calibre database unreadable: no such table: books"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

TEST(DbError, SmbFailuresTranslateToTheMessageTheUserNeeds) {
    using smb::SmbFailureKind;
    struct Case {
        SmbFailureKind kind;
        DbError::Kind expected;
        std::string display;
    };
    // from_fetch is given no library, so the location is blank and the sentences read "at ." or
    // "for .". Sharing and Io put a prefix before the cause, because their kind alone would not
    // tell what happened.
    const Case cases[] = {
        {SmbFailureKind::Auth, DbError::Kind::LoginFailed,
         "SMB login failed for .\nCheck Settings \u2192 SMB user and password.\ncause"},
        {SmbFailureKind::NotFound, DbError::Kind::NotFound,
         "Calibre database not found at .\nCheck Settings \u2192 SMB server and Calibre path.\ncause"},
        {SmbFailureKind::Unreachable, DbError::Kind::Unreachable,
         "Could not reach the Calibre database at .\ncause"},
        // A locked file reads as "could not reach", never as a login or a missing file.
        {SmbFailureKind::Sharing, DbError::Kind::Unreachable,
         "Could not reach the Calibre database at .\nsharing violation: cause"},
        {SmbFailureKind::Other, DbError::Kind::Message, "cause"},
        {SmbFailureKind::Io, DbError::Kind::Unreadable, "Calibre database unreadable: io: cause"},
    };
    for (const auto& c : cases) {
        const DbError error = DbError::from_fetch({c.kind, "cause"});
        EXPECT_EQ(error.kind, c.expected);
        EXPECT_TRUE(error.location.empty());
        EXPECT_EQ(error.fmt(), c.display);
    }
}

// A location is the caller's setting or the server's path, of any length: the
// message quotes its first 300 characters (not bytes) and marks the cut.
TEST(DbError, ALongLocationIsCutInTheMessage) {
    const std::string place = "file://" + std::string(10'000'000, 'x');
    // The two last letters take two bytes each, 303 bytes in all. A cut after 300 bytes would
    // split the first of them; a cut after 300 characters keeps it whole.
    const std::string wide = std::string(299, 'a') + "éé";  // 301 characters
    EXPECT_EQ(DbError::not_found(place, "cause").fmt(),
              "Calibre database not found at " + place.substr(0, 300) +
                  "….\nCheck Settings → SMB server and Calibre path.\ncause");
    EXPECT_EQ(DbError::unreachable(wide, "cause").fmt(),
              "Could not reach the Calibre database at " + std::string(299, 'a') + "é….\ncause");
    // Exactly at the limit nothing is cut, so no ellipsis may appear.
    const std::string exact = std::string(300, 'b');
    EXPECT_EQ(DbError::login_failed(exact, "c").fmt(),
              "SMB login failed for " + exact + ".\nCheck Settings → SMB user and password.\nc");
}

}  // namespace
}  // namespace shelvix::db
