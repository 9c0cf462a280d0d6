// The agent's part of the reader login, against the test reader: a real
// ssh-agent with the reader's keys or with keys it refuses, agents that are
// missing or silent, and a link that drops or falls silent while the agent
// signs.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "fake_agent.h"
#include "kobo/ssh/agent_message.h"
#include "reader_test_fixture.h"
#include "tcp_proxy.h"

namespace shelvix::kobo::ssh {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;
using shelvix::testing::FakeAgent;
using shelvix::testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

// An ssh-agent of the test's own, holding the given keys; stopped by its pid.
class AgentProcess {
public:
    AgentProcess(const fs::path& socket, const std::vector<fs::path>& keys) : socket_(socket) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // It prints the shell lines that would set SSH_AUTH_SOCK.
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, STDOUT_FILENO);
            ::execl("/usr/bin/ssh-agent", "ssh-agent", "-D", "-a", socket.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int wait = 0; wait < 100 && !fs::exists(socket_); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(fs::exists(socket_)) << "ssh-agent did not open " << socket_;
        if (keys.empty()) return;
        std::string add = "SSH_AUTH_SOCK='" + socket_.string() + "' ssh-add -q";
        for (const fs::path& key : keys) add += " '" + key.string() + "'";
        EXPECT_EQ(std::system((add + " </dev/null 2>/dev/null").c_str()), 0) << add;
    }
    ~AgentProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    std::string socket() const { return socket_.string(); }

private:
    fs::path socket_;
    pid_t pid_ = -1;
};

std::string auth_failed(const std::string& reasons) {
    return "SSH auth failed for 127.0.0.1 (" + reasons + ") \u2014 check Settings \u2192 Kobo.";
}

TEST_F(RunnerTest, TheAgentsKeysLogInAfterTheCallsOwnCredential) {
    // The test reader's agent holds its ed25519 and RSA client keys.
    ScopedEnv agent("SSH_AUTH_SOCK", env("SHELVIX_TEST_SSH_AUTH_SOCK"));
    EXPECT_EQ(run(Password{"wrong"}, {"echo agent"}), (CommandOutput{"agent", 0}));
    EXPECT_EQ(run(KeyFile{ssh_folder() / "id_ed25519"}, {"echo no key file"}), (CommandOutput{"no key file", 0}));

    // RSA alone: the agent signs with the hash the attempt names.
    AgentProcess rsa_only(dir_.path() / "rsa.sock", {env("SHELVIX_TEST_SSH_KEY_RSA")});
    ScopedEnv rsa_agent("SSH_AUTH_SOCK", rsa_only.socket());
    EXPECT_EQ(run(Password{"wrong"}, {"echo rsa"}), (CommandOutput{"rsa", 0}));
}

TEST_F(RunnerTest, RefusedAgentKeysAreCountedWithinTheBudgetAndTheCap) {
    struct Case {
        const char* name;
        int config_keys;  // refused identity files before the agent
        int agent_keys;
        SshAuth auth;
        std::string reasons;
        std::size_t attempts;
    };
    const Case cases[] = {
        // The password takes one unit, each identity one more.
        {"three after a wrong password", 0, 3, Password{"wrong"}, "password rejected; agent: 3 refused", 4},
        // The fifth and sixth lie past the cap of four.
        {"six with no credential", 0, 6, KeyFile{ssh_folder() / "id_ed25519"},
         "id_ed25519 unreadable; agent: 4 refused", 4},
        // Two units are left for the agent: the third and fourth identities
        // are counted without an attempt.
        {"after a wrong password and two key files", 2, 4, Password{"wrong"},
         "password rejected; agent: 4 refused; keys tried: file_key_0, file_key_1", 5},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string config = "Host *\n";
        for (int i = 0; i < c.config_keys; ++i) {
            config += "IdentityFile " + unknown_key("file_key_" + std::to_string(i)).string() + "\n";
        }
        std::ofstream(ssh_folder() / "config", std::ios::trunc) << config;
        std::vector<fs::path> keys;
        for (int i = 0; i < c.agent_keys; ++i) keys.push_back(unknown_key("agent_key_" + std::to_string(made++)));
        AgentProcess agent(dir_.path() / ("agent" + std::to_string(made) + ".sock"), keys);
        ScopedEnv use("SSH_AUTH_SOCK", agent.socket());
        const std::size_t before = sshd_login_attempts();
        EXPECT_EQ(run(c.auth, {"true"}), (CommandOutput{auth_failed(c.reasons), 255}));
        if (attempts_are_logged()) {
            EXPECT_EQ(attempts_logged_since(before, c.attempts), c.attempts);
        }
    }
}

TEST_F(RunnerTest, MissingAndSilentAgentsAddNothingAndTheDefaultKeysStillCount) {
    fs::copy_file(env("SHELVIX_TEST_SSH_KEY_RSA"), ssh_folder() / "id_rsa");
    {
        ScopedEnv nobody("SSH_AUTH_SOCK", (dir_.path() / "no-agent.sock").string());
        EXPECT_EQ(run(Password{"wrong"}, {"echo default"}), (CommandOutput{"default", 0}));
    }
    {
        // Takes the question and never answers.
        FakeAgent silent(dir_.path() / "silent.sock", [](const std::string&) { return std::nullopt; });
        ASSERT_EQ(silent.failure(), "");
        ScopedEnv use("SSH_AUTH_SOCK", silent.socket_path().string());
        const auto start = Clock::now();
        EXPECT_EQ(run(Password{"wrong"}, {"echo still"}), (CommandOutput{"still", 0}));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    }
    fs::remove(ssh_folder() / "id_rsa");
    {
        // A list whose key cannot be decoded is no list.
        FakeAgent garbled(dir_.path() / "garbled.sock", [](const std::string&) {
            return agent::MessageWriter(agent::kIdentitiesAnswer).u32(1).string("not a key").string("").framed().substr(4);
        });
        ScopedEnv use("SSH_AUTH_SOCK", garbled.socket_path().string());
        EXPECT_EQ(run(Password{"wrong"}, {"true"}), (CommandOutput{auth_failed("password rejected"), 255}));
    }
}

TEST_F(RunnerTest, ALinkThatDropsOrFallsSilentDuringTheLoginEndsTheRun) {
    // The reader at 127.0.0.2:22, through a proxy that the agent breaks
    // while it is asked to sign, after the reader has taken its key.
    struct Case {
        const char* name;
        bool cut;  // else the reader's answers stop coming
        std::uint64_t timeout;
        CommandOutput expected;
        std::chrono::seconds within;
    };
    const Case cases[] = {
        {"dropped", true, 20, {"ssh connection lost during the login", -1}, std::chrono::seconds(10)},
        // One attempt may take the connect's limit, 1 + 5 s.
        {"silent", false, 1, {"ssh login timed out: the reader stopped answering", -1}, std::chrono::seconds(15)},
    };
    const std::string key = shelvix::testing::public_key_blob(env("SHELVIX_TEST_SSH_KEY_ED25519") + ".pub");
    fs::copy_file(env("SHELVIX_TEST_SSH_KEY_RSA"), ssh_folder() / "id_rsa");  // never reached
    for (const Case& c : cases) {
        shelvix::testing::TcpProxy proxy(22, {}, {"127.0.0.2", 22});
        ASSERT_TRUE(proxy.ok()) << proxy.failure();
        FakeAgent breaking(dir_.path() / "breaking.sock", [&](const std::string& question) -> std::optional<std::string> {
            if (question[0] == agent::kRequestIdentities) {
                return agent::MessageWriter(agent::kIdentitiesAnswer).u32(1).string(key).string("").framed().substr(4);
            }
            if (c.cut) proxy.cut();
            else proxy.stall(shelvix::testing::TcpProxy::Stall::BothWays);
            return agent::MessageWriter(agent::kSignResponse).string("not a signature").framed().substr(4);
        });
        ASSERT_EQ(breaking.failure(), "");
        ScopedEnv use("SSH_AUTH_SOCK", breaking.socket_path().string());

        const auto start = Clock::now();
        EXPECT_EQ(run(Password{"wrong"}, {"true"}, c.timeout, "127.0.0.2"), c.expected) << c.name;
        EXPECT_LT(Clock::now() - start, c.within) << c.name;
        EXPECT_EQ(proxy.accepted(), 1u) << c.name;
    }
}

}  // namespace
}  // namespace shelvix::kobo::ssh
