// Logging in to the test server's share: who gets in, how each refusal is
// classified, and which refusals get a second try.

#include "smb/smb_connection.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "smb/chunked_read.h"
#include "smb/smb_error.h"
#include "smb_server_fixture.h"
#include "smb_test_server.h"

namespace shelvix::smb::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A port with nothing behind it: the connection is refused at once.
int closed_port() {
    int port = 47100;
    while (!shelvix::testing::tcp_port_free(port)) ++port;
    return port;
}

TEST_F(SmbServerTest, ConnectsTheShareWithTheRightLogin) {
    auto made = executor().run(connected(login(), "books"));
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ((*made)->connected_share, "books");
    EXPECT_FALSE((*made)->dead());
}

TEST_F(SmbServerTest, RefusalsAreClassifiedAndOnlyTransientOnesRetried) {
    struct Case {
        const char* what;
        SmbLogin login;
        std::string share;
        SmbFailureKind kind;
        bool transient;
        const char* word;       // in the failure text
        milliseconds at_least;  // the retry's pause, when there is one
        milliseconds at_most;
    };
    SmbLogin wrong_password = login();
    wrong_password.password = "not the password";
    SmbLogin unknown_user = login();
    unknown_user.user = "nobody";
    SmbLogin anonymous = login();
    anonymous.user.clear();
    anonymous.password.clear();
    SmbLogin closed = login();
    closed.host = "127.0.0.1:" + std::to_string(closed_port());
    SmbLogin no_host = login();
    no_host.host.clear();
    // Would read as a user name in an smb:// address.
    SmbLogin host_with_user = login();
    host_with_user.host = "guest@" + host_with_user.host;

    const Case cases[] = {
        {"wrong password", wrong_password, "books", SmbFailureKind::Auth, false, "logon", milliseconds(0),
         milliseconds(700)},
        {"unknown user", unknown_user, "books", SmbFailureKind::Auth, false, "logon", milliseconds(0),
         milliseconds(700)},
        // No silent guest login when there is no user.
        {"no login", anonymous, "books", SmbFailureKind::Auth, false, "logon", milliseconds(0), milliseconds(700)},
        {"missing share", login(), "no-such-share", SmbFailureKind::NotFound, false, "no such", milliseconds(0),
         milliseconds(700)},
        {"closed port", closed, "books", SmbFailureKind::Unreachable, true, "connection refused",
         milliseconds(800), milliseconds(2000)},
        {"empty host", no_host, "books", SmbFailureKind::Unreachable, false, "no server name", milliseconds(0),
         milliseconds(50)},
        {"host with a user", host_with_user, "books", SmbFailureKind::Unreachable, false, "bad host",
         milliseconds(0), milliseconds(50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = Clock::now();
        auto made = executor().run(connected(c.login, c.share));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, c.kind) << made.error().text;
        EXPECT_EQ(is_transient_error(made.error().text), c.transient) << made.error().text;
        EXPECT_NE(made.error().text.find(c.word), std::string::npos) << made.error().text;
        EXPECT_EQ(made.error().text.find(kPassword), std::string::npos);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
    }
}

TEST_F(SmbServerTest, ATimedOutFirstAttemptIsTriedOnceMore) {
    // smbd itself stopped: the connection is accepted by the kernel but never
    // answered, so the first attempt ends with the library's time-out; smbd
    // goes on during the pause before the second.
    const pid_t smbd = server().smbd_pid();
    ASSERT_EQ(::kill(smbd, SIGSTOP), 0);
    std::thread resume([smbd] {
        std::this_thread::sleep_for(milliseconds(kCallTimeoutMs + 400));
        ::kill(smbd, SIGCONT);
    });
    const auto started = Clock::now();
    auto made = executor().run(connected(login(), "books"));
    const auto took = Clock::now() - started;
    resume.join();
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ((*made)->connected_share, "books");
    EXPECT_GE(took, milliseconds(kCallTimeoutMs + 800));
}

TEST_F(SmbServerTest, NewCredentialsDisconnectTheShare) {
    auto made = executor().run(connected(login(), "books"));
    ASSERT_TRUE(made) << made.error().text;
    SmbConnection& connection = **made;
    const SmbClient* before = connection.client.get();
    EXPECT_EQ(&client(connection), before);

    set_credentials(connection, login().user, login().password, std::nullopt);
    EXPECT_FALSE(connection.connected_share);
    EXPECT_NE(connection.client.get(), before);
    EXPECT_EQ(connection.domain, "");
    auto read = executor().run(read_file(connection, "anything", nullptr));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kNotConnectedText);
}

}  // namespace
}  // namespace shelvix::smb::testing
