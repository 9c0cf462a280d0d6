/*
 * Pins how a failure is judged from its text alone: words found in it, in upper or lower case,
 * decide the kind, whether it is a login problem and whether a retry is worthwhile. The table
 * sends each text through all four deciding functions, so they are held to one set of
 * expectations. The other tests check that the text survives classification unchanged, and that
 * context_error() builds a text the classifier can still read.
 */
#include "smb/smb_error.h"

#include <gtest/gtest.h>

#include <string>

namespace shelvix::smb {
namespace {

TEST(SmbError, KindAuthAndRetryOfFailureTexts) {
    using K = SmbFailureKind;
    // The two flags are not derived from the kind. "STATUS_LOGON_FAILURE on sharing" is of kind
    // Sharing but still a login error, and STATUS_IO_TIMEOUT is NotFound but still transient.
    struct Case {
        const char* text;
        SmbFailureKind kind;
        bool auth;
        bool transient;
    };
    // The rows fix an order of precedence: sharing words beat login words, login words beat the
    // general STATUS_ names, and a text with no known word, the empty one included, ends as
    // Unreachable without a retry. Changing the order of the checks in the classifier would break
    // the rows that hold words of two groups.
    const Case cases[] = {
        {"Server error: STATUS_SHARING_VIOLATION", K::Sharing, false, false},
        // The words decide wherever they stand, a quoted file name included.
        {"open Shared/SHARING notes.epub: STATUS_OBJECT_NAME_NOT_FOUND", K::Sharing, false, false},
        {"STATUS_LOGON_FAILURE on sharing", K::Sharing, true, false},
        {"Server error: STATUS_LOGON_FAILURE", K::Auth, true, false},
        {"Server error: STATUS_ACCESS_DENIED", K::Auth, true, false},
        {"Authentication required", K::Auth, true, false},
        {"access_denied while reading", K::Auth, true, false},
        {"Server error: STATUS_OBJECT_NAME_NOT_FOUND", K::NotFound, false, false},
        {"Server error: STATUS_OBJECT_PATH_NOT_FOUND", K::NotFound, false, false},
        {"Server error: STATUS_BAD_NETWORK_NAME", K::NotFound, false, false},
        {"Server error: STATUS_INVALID_PARAMETER", K::NotFound, false, false},
        {"No such file or directory (os error 2)", K::NotFound, false, false},
        {"share Not Found", K::NotFound, false, false},
        {"object name invalid", K::NotFound, false, false},
        {"BAD_NETPATH", K::NotFound, false, false},
        // A status name wins over the time-out: no retry test here.
        {"Server error: STATUS_IO_TIMEOUT", K::NotFound, false, true},
        {"not connected: connect_share first", K::Unreachable, false, false},
        {"io error: Connection refused (os error 111)", K::Unreachable, false, true},
        {"Connection Reset by peer", K::Unreachable, false, true},
        {"read TIMED OUT", K::Unreachable, false, true},
        {"connect timeout after 10 s", K::Unreachable, false, true},
        {"Broken pipe (os error 32)", K::Unreachable, false, true},
        {"Network is down", K::Unreachable, false, true},
        {"Network is unreachable (os error 101)", K::Unreachable, false, true},
        {"No route to host", K::Unreachable, false, true},
        {"Host is down", K::Unreachable, false, true},
        {"Host is unreachable", K::Unreachable, false, true},
        {"connection closed", K::Unreachable, false, false},
        {"Zeitüberschreitung der Verbindung", K::Unreachable, false, false},
        {"0xc000006d", K::Unreachable, false, false},
        {"", K::Unreachable, false, false},
        {R"(bad UNC \\\books: no server name)", K::Unreachable, false, false},
        {"unusable size 536870912", K::TooLarge, false, false},
        // Only where a text begins: a share quoted later is no refusal for size.
        {R"(bad UNC \\\unusable size 1: no server name)", K::Unreachable, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares the whole struct, so the text must come back unchanged along with the right
        // kind.
        EXPECT_EQ(classify_error(c.text), (SmbFailure{c.kind, c.text}));
        EXPECT_EQ(is_auth_error(c.text), c.auth);
        EXPECT_EQ(is_transient_error(c.text), c.transient);
        // The connect retry is expected to agree with is_transient_error() on each row; a login
        // refusal, for instance, gets no second attempt.
        EXPECT_EQ(connect_retry_wanted(c.text), c.transient);
    }
}

// The user reads the text after the library side's message: it keeps its case.
TEST(SmbError, FailureCarriesTheTextAsGiven) {
    // Mixed case, non-ASCII letters and a backslash: matching without regard to case must not
    // leave a lowered copy in the failure.
    const std::string text = "STATUS_Logon_Failure for Ünïcode\\Ω";
    const SmbFailure failure = classify_error(text);
    EXPECT_EQ(failure.kind, SmbFailureKind::Auth);
    EXPECT_EQ(failure.text, text);
}

TEST(SmbError, ClientErrorsTravelAsDiagnosticThenMessage) {
    const std::string text =
        context_error({"Server error: STATUS_LOGON_FAILURE (0xc000006d)", "The attempted logon is invalid."});
    EXPECT_EQ(text, "Server error: STATUS_LOGON_FAILURE (0xc000006d): The attempted logon is invalid.");
    EXPECT_EQ(classify_error(text).kind, SmbFailureKind::Auth);
    // Empty parts get no special treatment, so the separator stands alone.
    EXPECT_EQ(context_error({"", ""}), ": ");
}

}  // namespace
}  // namespace shelvix::smb
