// The command runner against the test reader that scripts/with-reader-sshd
// starts beside each test: logins, the exit marker, the ends of a run.

#include "kobo/ssh/command_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kobo/ssh/host_key_record.h"
#include "reader_test_fixture.h"

namespace shelvix::kobo::ssh {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;
using Clock = std::chrono::steady_clock;

TEST_F(RunnerTest, TheLastCommandsStatusAndTheOutputBeforeTheMarker) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        CommandOutput expected;
    };
    const Case cases[] = {
        {"status of the last line", {"echo a", "false"}, {"a", 1}},
        {"only the last line counts", {"false", "echo b"}, {"b", 0}},
        {"no commands", {}, {"", 0}},
        {"CR LF and lone CR", {"printf 'x\\r\\ny\\rz\\n'"}, {"x\ny\nz", 0}},
        {"standard error is not collected", {"echo err >&2"}, {"", 0}},
        {"a character split between two messages", {"printf 'caf\\303'; sleep 0.3; printf '\\251\\n'"},
         {"caf\xc3\xa9", 0}},
        {"a forged end in the output", {"echo KOBO_EXIT_1_0:0", "echo 'KOBO_EXIT_1_0_0123456789abcdef:7'", "true"},
         {"KOBO_EXIT_1_0:0\nKOBO_EXIT_1_0_0123456789abcdef:7", 0}},
        {"the shell ends first", {"echo bye", "exit 3", "echo never"}, {"bye", 3}},
        {"a here-document", {"cat <<'EOF'\nline one\nline two\nEOF"}, {"line one\nline two", 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(password(), c.commands), c.expected) << c.name;
}

TEST_F(RunnerTest, RefusedAddressesAndLoginsGiveTheRunnersCodes) {
    EXPECT_EQ(run(password(), {"true"}, 20, "kobo.local"), (CommandOutput{"bad kobo ip: kobo.local", -1}));
    EXPECT_EQ(run(password(), {"true"}, 20, "127.0.0.1:2222"), (CommandOutput{"bad kobo ip: 127.0.0.1:2222", -1}));
    const auto closed = run(password(), {"true"}, 20, "127.0.0.2");
    EXPECT_EQ(closed.code, -1);
    EXPECT_EQ(closed.output.rfind("ssh connect failed: ", 0), 0u) << closed.output;

    const auto refused = run(Password{"not the password"}, {"true"});
    EXPECT_EQ(refused, (CommandOutput{"SSH auth failed for 127.0.0.1 (password rejected) \u2014 check Settings \u2192 Kobo.",
                                      255}));
    EXPECT_EQ(refused.output.find("not the password"), std::string::npos);

    const fs::path locked = env("SHELVIX_TEST_SSH_KEY_ED25519_ENCRYPTED");
    const auto start = Clock::now();
    const auto unreadable = run(KeyFile{locked}, {"true"});
    EXPECT_EQ(unreadable.code, 255);
    EXPECT_EQ(unreadable.output,
              "SSH auth failed for 127.0.0.1 (" + locked.filename().string() + " unreadable) \u2014 check Settings \u2192 Kobo.");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "an encrypted key never waits for a passphrase";
}

TEST_F(RunnerTest, KeyFilesFromTheCallTheConfigurationAndTheDefaults) {
    for (const char* key : {"SHELVIX_TEST_SSH_KEY_RSA", "SHELVIX_TEST_SSH_KEY_ED25519"}) {
        EXPECT_EQ(run(KeyFile{env(key)}, {"echo in"}), (CommandOutput{"in", 0})) << key;
    }
    // A wrong password, then the identity file the configuration names.
    std::ofstream(ssh_folder() / "config") << "Host 10.*\n  IdentityFile /nowhere\nHost 127.0.0.*\n  IdentityFile "
                                           << env("SHELVIX_TEST_SSH_KEY_ED25519") << "\n";
    EXPECT_EQ(run(Password{"wrong"}, {"echo config"}), (CommandOutput{"config", 0}));
    // An RSA key the reader refuses does not shut out the ed25519 key after it.
    std::ofstream(ssh_folder() / "config", std::ios::trunc)
        << "Host *\n  IdentityFile " << unknown_key("refused_rsa", "rsa").string() << "\n  IdentityFile "
        << env("SHELVIX_TEST_SSH_KEY_ED25519") << "\n";
    EXPECT_EQ(run(Password{"wrong"}, {"echo after rsa"}), (CommandOutput{"after rsa", 0}));
    fs::remove(ssh_folder() / "config");
    // Then the default key.
    fs::copy_file(env("SHELVIX_TEST_SSH_KEY_RSA"), ssh_folder() / "id_rsa");
    EXPECT_EQ(run(Password{"wrong"}, {"echo default"}), (CommandOutput{"default", 0}));
}

TEST_F(RunnerTest, FiveAttemptsAsTheServerCountsThem) {
    // Three keys the reader does not know, named by the configuration.
    std::string config = "Host *\n";
    for (const char* name : {"k1", "k2", "k3"}) config += "IdentityFile " + unknown_key(name, "rsa").string() + "\n";
    std::ofstream(ssh_folder() / "config") << config;
    const std::size_t before = sshd_login_attempts();

    const auto refused = run(Password{"wrong"}, {"true"});
    EXPECT_EQ(refused.code, 255);
    EXPECT_EQ(refused.output, "SSH auth failed for 127.0.0.1 (password rejected; stopped: attempt budget spent; "
                              "keys tried: k1, k2) \u2014 check Settings \u2192 Kobo.");
    EXPECT_EQ(attempts_logged_since(before, 5), 5u) << read_file(env("SHELVIX_TEST_SSHD_LOG"));
}

TEST_F(RunnerTest, TheFirstHostKeyIsPinnedAndAnotherRefused) {
    ASSERT_EQ(run(password(), {"true"}).code, 0);
    const std::string record = read_file(host_key_record_path());
    EXPECT_NE(record.find("\"127.0.0.1\""), std::string::npos) << record;
    EXPECT_EQ(run(password(), {"true"}).code, 0) << "the same key again";

    std::ofstream(host_key_record_path(), std::ios::trunc)
        << R"({"readers":{"127.0.0.1":{"type":"ssh-ed25519","key":"AAAAC3NzaC1lZDI1NTE5AAAAIAnotherReader"}}})";
    const auto refused = run(password(), {"true"});
    EXPECT_EQ(refused.code, -1);
    EXPECT_EQ(refused.output.rfind("ssh connect failed: host key of 127.0.0.1 has changed", 0), 0u) << refused.output;
}

TEST_F(RunnerTest, AStuckCommandMeetsTheDeadlineAndADroppedLinkEndsAtOnce) {
    const auto start = Clock::now();
    const auto stuck = run(password(), {"echo started", "sleep 60"}, 1);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(stuck, (CommandOutput{"started\n(timed out)", 124}));
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(40));

    // The session's own sshd process goes: the channel drops under the run.
    const auto dropped_start = Clock::now();
    const auto dropped = run(password(), {"echo going", "kill -9 $PPID", "sleep 30"}, 20);
    EXPECT_EQ(dropped.code, -1) << dropped.output;
    EXPECT_LT(Clock::now() - dropped_start, std::chrono::seconds(15)) << "not after the read deadline";
}

}  // namespace
}  // namespace shelvix::kobo::ssh
