/*
 * Turns SMB failures into library errors and library errors into the text shown to the user. The
 * mapping leaves the location empty, so a caller that knows the library has to fill it in before
 * the text is built.
 */
#include "db/db_error.h"

#include "common/utf8.h"

namespace shelvix::db {

DbError DbError::from_fetch(const smb::SmbFailure& failure) {
    using smb::SmbFailureKind;
    switch (failure.kind) {
        case SmbFailureKind::Auth: return login_failed({}, failure.text);
        case SmbFailureKind::NotFound: return not_found({}, failure.text);
        case SmbFailureKind::Unreachable: return unreachable({}, failure.text);
        // A sharing violation shares the kind of an unreachable server; only the prefix in the
        // detail tells them apart.
        case SmbFailureKind::Sharing: return unreachable({}, "sharing violation: " + failure.text);
        case SmbFailureKind::Other: return message(failure.text);
        case SmbFailureKind::Io: return unreadable("io: " + failure.text);
        case SmbFailureKind::TooLarge: return unreadable(failure.text);
    }
    // Reached only by a value outside the listed enumerators, since each case returns.
    return message(failure.text);
}

std::string DbError::fmt() const {
    // A location comes from the caller's settings or the server and can be any
    // length; the message quotes only its start.
    constexpr std::size_t kMaxLocationChars = 300;
    // Hides the member of the same name, so every case below quotes the shortened text.
    const std::string location = utf8::shorten(this->location, kMaxLocationChars);
    switch (kind) {
        case Kind::Message: return detail;
        case Kind::NotFound:
            return "Calibre database not found at " + location +
                   ".\nCheck Settings \u2192 SMB server and Calibre path.\n" + detail;
        case Kind::LoginFailed:
            return "SMB login failed for " + location +
                   ".\nCheck Settings \u2192 SMB user and password.\n" + detail;
        case Kind::Unreachable:
            return "Could not reach the Calibre database at " + location + ".\n" + detail;
        case Kind::Unreadable: return "Calibre database unreadable: " + detail;
    }
    return detail;
}

}  // namespace shelvix::db
