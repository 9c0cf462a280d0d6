// libsmbclient's errno values, turned into texts that the failure kinds and
// the retry decision read as meant.

#include "smb/smb_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "smb/smb_error.h"

namespace shelvix::smb {
namespace {

// The errno reaches the checks only through the wording that errno_text() gives it, since
// classify_error() and is_transient_error() see nothing but the text. Rewording one message can
// therefore move an errno to another kind or change whether it is retried.
TEST(SmbErrno, EachErrnoLandsOnItsKind) {
    struct Case {
        int error;
        SmbFailureKind kind;
        bool transient;
        // How the text must begin; a value without a name is given as its number, so 0 is expected
        // as "errno 0".
        const char* name;
    };
    // Kind and retry are listed separately because one does not imply the other: ETIMEDOUT and
    // EINVAL are both Unreachable, yet only ETIMEDOUT is transient.
    const Case cases[] = {
        {EACCES, SmbFailureKind::Auth, false, "EACCES"},
        {EPERM, SmbFailureKind::Auth, false, "EPERM"},
        {ENOENT, SmbFailureKind::NotFound, false, "ENOENT"},
        {ENOTDIR, SmbFailureKind::NotFound, false, "ENOTDIR"},
        {EBUSY, SmbFailureKind::Sharing, false, "EBUSY"},
        {ETIMEDOUT, SmbFailureKind::Unreachable, true, "ETIMEDOUT"},
        {ECONNREFUSED, SmbFailureKind::Unreachable, true, "ECONNREFUSED"},
        {ECONNRESET, SmbFailureKind::Unreachable, true, "ECONNRESET"},
        {ECONNABORTED, SmbFailureKind::Unreachable, true, "ECONNABORTED"},
        {EPIPE, SmbFailureKind::Unreachable, true, "EPIPE"},
        {ENETDOWN, SmbFailureKind::Unreachable, true, "ENETDOWN"},
        {ENETUNREACH, SmbFailureKind::Unreachable, true, "ENETUNREACH"},
        {EHOSTDOWN, SmbFailureKind::Unreachable, true, "EHOSTDOWN"},
        {EHOSTUNREACH, SmbFailureKind::Unreachable, true, "EHOSTUNREACH"},
        {EINVAL, SmbFailureKind::Unreachable, false, "EINVAL"},
        {ENOMEM, SmbFailureKind::Unreachable, false, "ENOMEM"},
        // Not worded by us: named, and no kind but the default.
        {EOVERFLOW, SmbFailureKind::Unreachable, false, "EOVERFLOW"},
        {0, SmbFailureKind::Unreachable, false, "errno 0"},
    };
    for (const auto& c : cases) {
        // Operations as the SMB code names them; none may tip the kind.
        for (const char* operation : {"open", "read", "close", "opendir", "readdir", "connect share"}) {
            const std::string text = errno_text(c.error, operation);
            SCOPED_TRACE(text);
            EXPECT_EQ(classify_error(text).kind, c.kind);
            EXPECT_EQ(is_transient_error(text), c.transient);
            // The errno name and the operation lead the text in a fixed form, so EACCES during
            // "open" must begin with "EACCES (open): ".
            EXPECT_TRUE(text.starts_with(std::string(c.name) + " (" + operation + "): ")) << text;
        }
    }
}

// The search is case-sensitive, so errno_text() has to write these words in lower case, although
// the classifier accepts them in other cases too.
TEST(SmbErrno, TimeOutsAndRefusalsSayWhatTheyAre) {
    EXPECT_NE(errno_text(ETIMEDOUT, "read").find("timed out"), std::string::npos);
    EXPECT_NE(errno_text(ECONNREFUSED, "connect share").find("refused"), std::string::npos);
}

}  // namespace
}  // namespace shelvix::smb
