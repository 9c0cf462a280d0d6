// The stand-in reader that scripts/with-reader-sshd runs each test beside: a
// real SSH server (OpenSSH's sshd, or Dropbear as on a Kobo) that takes the
// logins the reader link will use, a BusyBox shell without a terminal, a
// writable /mnt/onboard with a recording KOReader launcher, and a machine
// that the sessions cannot write to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "reader_test_fixture.h"

namespace shelvix::kobo::ssh::testing {
namespace {

using runner_testing::attempts_are_logged;
using runner_testing::attempts_logged_since;
using runner_testing::env;
using runner_testing::read_file;
using runner_testing::sshd_login_attempts;

// Field two of an OpenSSH .pub line: the key itself, base64.
std::string pub_key_base64(const std::string& pub_path) {
    std::istringstream line(read_file(pub_path));
    std::string type, base64;
    line >> type >> base64;
    return base64;
}

class Session {
public:
    Session() : s_(ssh_new()) {
        const std::string host = env("SHELVIX_TEST_SSH_HOST");
        const std::string user = env("SHELVIX_TEST_SSH_USER");
        const int port = std::atoi(env("SHELVIX_TEST_SSH_PORT").c_str());
        // Neither the user's ssh configuration nor known hosts may change what
        // the test sees; PROCESS_CONFIG takes a pointer.
        bool process_config = false;
        long timeout_seconds = 30;
        ssh_options_set(s_, SSH_OPTIONS_HOST, host.c_str());
        ssh_options_set(s_, SSH_OPTIONS_PORT, &port);
        ssh_options_set(s_, SSH_OPTIONS_USER, user.c_str());
        ssh_options_set(s_, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
        ssh_options_set(s_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_options_set(s_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        ssh_options_set(s_, SSH_OPTIONS_TIMEOUT, &timeout_seconds);
    }
    ~Session() {
        if (ssh_is_connected(s_)) ssh_disconnect(s_);
        ssh_free(s_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ssh_session get() const { return s_; }

    // The host key algorithms to offer, best first; set before connect().
    void offer_host_keys(const char* algorithms) {
        ASSERT_EQ(ssh_options_set(s_, SSH_OPTIONS_HOSTKEYS, algorithms), SSH_OK) << algorithms;
    }

    bool connect() {
        if (ssh_connect(s_) == SSH_OK) return true;
        ADD_FAILURE() << "ssh_connect: " << ssh_get_error(s_);
        return false;
    }

    std::string server_key_base64() const {
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(s_, &key) != SSH_OK) return {};
        char* base64 = nullptr;
        std::string result;
        if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) result = base64;
        ssh_string_free_char(base64);
        ssh_key_free(key);
        return result;
    }

    int login_with_password(const std::string& password) {
        return ssh_userauth_password(s_, nullptr, password.c_str());
    }

    // Logs in with a key file. The passphrase is never null: with null, an
    // encrypted PEM key makes OpenSSL prompt on the terminal.
    int login_with_key_file(const std::string& path, const std::string& passphrase) {
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_file(path.c_str(), passphrase.c_str(), nullptr, nullptr, &key) != SSH_OK) {
            ADD_FAILURE() << "cannot load " << path;
            return SSH_AUTH_ERROR;
        }
        const int result = login_with_key(key);
        ssh_key_free(key);
        return result;
    }

    int login_with_key(ssh_key key) { return ssh_userauth_publickey(s_, nullptr, key); }

    struct ShellResult {
        std::string output;
        int exit_code = -1;
    };

    // Runs commands in a shell without a terminal, reads up to the exit
    // status it echoes after them, and ends the shell with an EOF.
    ShellResult shell(const std::string& commands) {
        ShellResult result;
        ssh_channel channel = ssh_channel_new(s_);
        if (channel == nullptr || ssh_channel_open_session(channel) != SSH_OK ||
            ssh_channel_request_shell(channel) != SSH_OK) {
            ADD_FAILURE() << "shell channel: " << ssh_get_error(s_);
            if (channel != nullptr) ssh_channel_free(channel);
            return result;
        }
        const std::string script = commands + "\necho __EXIT__$?\n";
        if (ssh_channel_write(channel, script.data(), static_cast<uint32_t>(script.size())) !=
            static_cast<int>(script.size())) {
            ADD_FAILURE() << "write: " << ssh_get_error(s_);
        }
        std::string received;
        const std::string marker = "__EXIT__";
        for (;;) {
            const auto at = received.find(marker);
            if (at != std::string::npos && received.find('\n', at) != std::string::npos) {
                result.output = received.substr(0, at);
                result.exit_code = std::atoi(received.c_str() + at + marker.size());
                break;
            }
            char buffer[4096];
            // A limit against a hung server only; a healthy one answers at once.
            const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 60000);
            if (n <= 0) {
                ADD_FAILURE() << "shell ended before its exit status; got: " << received;
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        // The shell reads its commands until the EOF, then ends, and the
        // server tells how. Waiting for that also keeps Dropbear 2022.83 from
        // closing the session's next channel before its shell starts, which
        // it does when a shell's exit is still pending then.
        ssh_channel_send_eof(channel);
        const int status = ssh_channel_get_exit_status(channel);
        if (status != 0) ADD_FAILURE() << "the shell did not end with the EOF: status " << status;
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        return result;
    }

private:
    ssh_session s_;
};

TEST(ReaderSshd, PasswordLoginOnItsOwnHostKeysAndAPlainBusyBoxShell) {
    // The server is the wrapper's, not whatever else might listen on port 22,
    // and each .pub names a key it presents: Dropbear's are converted copies.
    const struct {
        const char* algorithms;  // null: libssh's default order
        const char* pub;
    } host_keys[] = {
        {nullptr, "SHELVIX_TEST_SSH_HOST_KEY_ED25519"},
        {"rsa-sha2-512,rsa-sha2-256", "SHELVIX_TEST_SSH_HOST_KEY_RSA"},
        {"ecdsa-sha2-nistp256", "SHELVIX_TEST_SSH_HOST_KEY_ECDSA"},
    };
    for (const auto& host_key : host_keys) {
        SCOPED_TRACE(host_key.pub);
        Session session;
        if (host_key.algorithms != nullptr) session.offer_host_keys(host_key.algorithms);
        ASSERT_TRUE(session.connect());
        const std::string expected_key = pub_key_base64(env(host_key.pub));
        ASSERT_FALSE(expected_key.empty());
        EXPECT_EQ(session.server_key_base64(), expected_key);
    }

    Session session;
    ASSERT_TRUE(session.connect());
    ASSERT_EQ(session.login_with_password(env("SHELVIX_TEST_SSH_PASSWORD")), SSH_AUTH_SUCCESS)
        << ssh_get_error(session.get());
    // Nothing but the commands' output: no banner, motd or prompt.
    const auto hello = session.shell("echo hello");
    EXPECT_EQ(hello.output, "hello\n");
    EXPECT_EQ(hello.exit_code, 0);

    const auto failing = session.shell("false");
    EXPECT_EQ(failing.output, "");
    EXPECT_EQ(failing.exit_code, 1);

    // Root's login shell is BusyBox's sh, as on a Kobo.
    const auto shell = session.shell("readlink /proc/$$/exe; echo \"$0\"");
    EXPECT_EQ(shell.output, "/usr/bin/busybox\n-sh\n");

    // A here-document many times the server's window (Dropbear's is 24 KiB)
    // reaches the shell whole, as the copy's chunks do.
    const std::string line(1023, 'x');
    std::string document;
    for (int i = 0; i < 2048; ++i) document += line + "\n";
    const auto counted = session.shell("wc -c <<'EOF'\n" + document + "EOF");
    EXPECT_EQ(counted.exit_code, 0);
    EXPECT_EQ(std::strtoul(counted.output.c_str(), nullptr, 10), document.size()) << counted.output;
}

TEST(ReaderSshd, RefusedLoginsAndWhatTheLogCountsOfThem) {
    // Each on a connection of its own, as the runner's.
    std::size_t before = sshd_login_attempts();
    {
        Session session;
        ASSERT_TRUE(session.connect());
        EXPECT_EQ(session.login_with_password(env("SHELVIX_TEST_SSH_PASSWORD") + "x"), SSH_AUTH_DENIED);
    }
    EXPECT_EQ(attempts_logged_since(before, 1), 1u) << read_file(env("SHELVIX_TEST_SSHD_LOG"));

    // A key the reader does not know is refused; only sshd logs it.
    ssh_key generated = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &generated), SSH_OK);
    const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> unknown(generated, &ssh_key_free);
    before = sshd_login_attempts();
    {
        Session session;
        ASSERT_TRUE(session.connect());
        EXPECT_EQ(session.login_with_key(unknown.get()), SSH_AUTH_DENIED);
    }
    const std::size_t logged = attempts_are_logged() ? 1 : 0;
    EXPECT_EQ(attempts_logged_since(before, logged), logged) << read_file(env("SHELVIX_TEST_SSHD_LOG"));
}

TEST(ReaderSshd, EveryClientKeyAndTheAgentLogIn) {
    const std::string passphrase = env("SHELVIX_TEST_SSH_KEY_PASSPHRASE");
    const struct {
        const char* variable;
        std::string passphrase;
    } keys[] = {
        {"SHELVIX_TEST_SSH_KEY_RSA", ""},
        {"SHELVIX_TEST_SSH_KEY_ED25519", ""},
        {"SHELVIX_TEST_SSH_KEY_ED25519_ENCRYPTED", passphrase},
        {"SHELVIX_TEST_SSH_KEY_RSA_PEM_ENCRYPTED", passphrase},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.variable);
        Session session;
        ASSERT_TRUE(session.connect());
        EXPECT_EQ(session.login_with_key_file(env(key.variable), key.passphrase), SSH_AUTH_SUCCESS)
            << ssh_get_error(session.get());
    }

    // The encrypted keys really are: without the passphrase they do not load.
    for (const char* variable : {"SHELVIX_TEST_SSH_KEY_ED25519_ENCRYPTED", "SHELVIX_TEST_SSH_KEY_RSA_PEM_ENCRYPTED"}) {
        ssh_key key = nullptr;
        EXPECT_NE(ssh_pki_import_privkey_file(env(variable).c_str(), "", nullptr, nullptr, &key), SSH_OK)
            << variable;
        ssh_key_free(key);
    }

    // The agent is offered only to a session that asks for it.
    EXPECT_EQ(std::getenv("SSH_AUTH_SOCK"), nullptr);
    Session session;
    const std::string agent = env("SHELVIX_TEST_SSH_AUTH_SOCK");
    ssh_options_set(session.get(), SSH_OPTIONS_IDENTITY_AGENT, agent.c_str());
    ASSERT_TRUE(session.connect());
    EXPECT_EQ(ssh_userauth_agent(session.get(), nullptr), SSH_AUTH_SUCCESS) << ssh_get_error(session.get());
}

TEST(ReaderSshd, SystemFoldersAreReadOnlyAndOnboardIsWritable) {
    // This process runs as root in the same namespaces as the sessions.
    const int fd = ::open("/etc/shelvix-write-check", O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EROFS);
    if (fd >= 0) {
        ::close(fd);
        ::unlink("/etc/shelvix-write-check");
    }

    Session session;
    ASSERT_TRUE(session.connect());
    ASSERT_EQ(session.login_with_password(env("SHELVIX_TEST_SSH_PASSWORD")), SSH_AUTH_SUCCESS);
    // Should a write get through, the file goes at once: a broken guard must
    // not leave it on the machine.
    for (const std::string dir : {"/etc", "/usr", "/var", "/root"}) {
        SCOPED_TRACE(dir);
        const std::string file = dir + "/shelvix-write-check";
        const auto touched = session.shell("if touch " + file + " 2>/dev/null; then rm -f " + file +
                                           "; echo written; fi");
        EXPECT_EQ(touched.output, "");
    }

    const auto written = session.shell("mkdir -p '/mnt/onboard/Books' && printf 'ebook\\n' >'/mnt/onboard/Books/A B.epub'");
    EXPECT_EQ(written.exit_code, 0) << written.output;
    EXPECT_EQ(read_file(env("SHELVIX_TEST_ONBOARD") + "/Books/A B.epub"), "ebook\n");
}

TEST(ReaderSshd, KoreaderLauncherRecordsWhatItWasAskedToOpen) {
    Session session;
    ASSERT_TRUE(session.connect());
    ASSERT_EQ(session.login_with_password(env("SHELVIX_TEST_SSH_PASSWORD")), SSH_AUTH_SUCCESS);
    const auto launched = session.shell(
        "/mnt/onboard/.adds/koreader/koreader.sh '/mnt/onboard/Books/A B.epub'\n"
        "/mnt/onboard/.adds/koreader/koreader.sh");
    EXPECT_EQ(launched.exit_code, 0) << launched.output;
    EXPECT_EQ(read_file(env("SHELVIX_TEST_KOREADER_LOG")), "argc=1 [/mnt/onboard/Books/A B.epub]\nargc=0\n");
}

}  // namespace
}  // namespace shelvix::kobo::ssh::testing
