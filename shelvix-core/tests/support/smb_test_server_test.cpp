// The private Samba server the SMB tests run against, checked with Samba's own
// client: what it serves, to whom, and that it goes away completely.

#include "smb_test_server.h"

#include "child_process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace shelvix::testing {
namespace {

namespace fs = std::filesystem;

// The blanks matter: without quoted() the shell would split this password into several words.
constexpr const char* kPassword = "ink on paper 7";
// Tests search the client's whole output for this line, so its wording must not turn up in
// smbclient's own messages.
constexpr const char* kText = "A line only the share holds.\n";

// Makes one shell word of the text. Nothing is expanded between single quotes, and a quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// rc stays -1 when the pipe could not be opened or the shell was killed by a signal. A nonzero rc
// alone therefore does not prove that the server refused anything; the tests of a refusal look for
// the status text too.
struct Outcome {
    int rc = -1;
    std::string output;  // standard output and error together
};

// smbclient with the client setup the server hands out; target is
// "//127.0.0.1/books" or "-L 127.0.0.1" (already quoted as needed).
Outcome smbclient(const SmbTestServer& server, const std::string& target, const std::vector<std::string>& login,
              const std::string& command = "") {
    std::string line = "HOME=" + quoted(server.client_home().string()) + " timeout 30 smbclient -s " +
                       quoted(server.client_conf().string()) + " -p " + std::to_string(server.port()) + " " + target;
    for (const auto& arg : login) line += " " + quoted(arg);
    if (!command.empty()) line += " -c " + quoted(command);
    // With empty input the client cannot sit waiting for commands. popen() hands over standard
    // output only, so errors are sent there as well.
    line += " </dev/null 2>&1";
    Outcome run;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Read to the end before pclose(): closing earlier could kill a client that is still writing,
    // and its rc would be lost.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The local name "-" makes smbclient print the file, so its bytes land in output. smbclient splits
// the command by itself, after the shell: a name with blanks has to bring its own double quotes.
Outcome get_file(const SmbTestServer& server, const std::vector<std::string>& login, const std::string& name) {
    return smbclient(server, "//127.0.0.1/books", login, "get " + name + " -");
}

// User and password travel as one argument, so the client has no reason to prompt.
std::vector<std::string> as_reader(const SmbTestServer& server) { return {"-U", "reader%" + server.password()}; }

// Gone, or a zombie that its new parent has yet to reap.
bool process_gone(pid_t pid) {
    // Signal 0 is never delivered, it only checks the pid. EPERM means that the process exists
    // under another user, so ESRCH alone counts as gone.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    const std::string text = shelvix::testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or a parenthesis, hence
    // the search from the end. In "812 (smbd) Z 1" the state is two characters after the last one.
    const auto close_paren = text.rfind(')');
    return close_paren != std::string::npos && text.substr(close_paren + 2, 1) == "Z";
}

// The kernel separates the arguments with NUL bytes; as blanks they can be searched and printed. A
// zombie has an empty command line.
std::string command_line(pid_t pid) {
    std::string text = shelvix::testing::read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

TEST(SmbTestServer, ServesTheShareToItsUserOnly) {
    SmbTestServer server(kPassword);
    ASSERT_TRUE(server.ok()) << server.failure();
    EXPECT_EQ(server.host(), "127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(server.put_file("Some Author/Some Book (12)/notes.txt", kText));

    // The right login has to succeed first: only then do the refusals below say something about
    // the login, not about a missing file or a dead server.
    const Outcome got = get_file(server, as_reader(server), "\"Some Author/Some Book (12)/notes.txt\"");
    EXPECT_EQ(got.rc, 0) << got.output;
    EXPECT_NE(got.output.find(kText), std::string::npos) << got.output;

    // The expected status pins down why a login was refused, so a client that failed to connect
    // does not pass for a refusal.
    struct Refused {
        const char* what;
        std::vector<std::string> login;
        const char* status;
    };
    const Refused refused[] = {
        {"wrong password", {"-U", "reader%not the password"}, "NT_STATUS_LOGON_FAILURE"},
        {"unknown user", {"-U", std::string("nobody%") + kPassword}, "NT_STATUS_LOGON_FAILURE"},
        // Anonymous logs in (restrict anonymous only limits what it sees) but
        // gets no share.
        {"guest", {"-N"}, "NT_STATUS_ACCESS_DENIED"},
    };
    for (const auto& login : refused) {
        SCOPED_TRACE(login.what);
        const Outcome run = get_file(server, login.login, "\"Some Author/Some Book (12)/notes.txt\"");
        EXPECT_NE(run.rc, 0) << run.output;
        EXPECT_NE(run.output.find(login.status), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(kText), std::string::npos) << run.output;
    }
}

TEST(SmbTestServer, StopLeavesNoProcessAndFreesThePort) {
    const auto started = std::chrono::steady_clock::now();
    SmbTestServer server(kPassword);
    ASSERT_TRUE(server.ok()) << server.failure();
    const auto ready = std::chrono::steady_clock::now();
    const int port = server.port();
    const pid_t smbd = server.smbd_pid();
    // Taken while the server runs, to check after the stop that the whole folder is gone and not
    // just the share in it.
    const fs::path root = server.share_dir().parent_path();

    ASSERT_TRUE(server.put_file("a.txt", kText));
    const Outcome listed = smbclient(server, "//127.0.0.1/books", as_reader(server), "ls");
    ASSERT_EQ(listed.rc, 0) << listed.output;
    EXPECT_NE(listed.output.find("a.txt"), std::string::npos) << listed.output;
    // Listing the shares starts samba-dcerpcd outside smbd's process group:
    // the stop below has to find it by other means.
    const Outcome shares = smbclient(server, "-L 127.0.0.1", as_reader(server));
    ASSERT_EQ(shares.rc, 0) << shares.output;
    // A snapshot from before the stop. Its pids are checked one by one afterwards, so the result
    // does not rest only on processes() finding none.
    const auto running = server.processes();
    const bool with_dcerpcd = std::any_of(running.begin(), running.end(), [](pid_t pid) {
        return command_line(pid).find("samba-dcerpcd") != std::string::npos;
    });
    EXPECT_TRUE(with_dcerpcd) << "no samba-dcerpcd among " << running.size() << " processes";
    EXPECT_EQ(tcp_listeners(port).size(), 1U);

    const auto stopping = std::chrono::steady_clock::now();
    // True means that SIGTERM was enough; a process that needed SIGKILL fails the test even though
    // it is gone.
    EXPECT_TRUE(server.stop()) << server.failure();
    const auto stopped = std::chrono::steady_clock::now();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    ::testing::Test::RecordProperty("start_ms", static_cast<int>(duration_cast<milliseconds>(ready - started).count()));
    ::testing::Test::RecordProperty("stop_ms", static_cast<int>(duration_cast<milliseconds>(stopped - stopping).count()));

    EXPECT_TRUE(server.ok()) << server.failure();
    EXPECT_TRUE(server.processes().empty());
    for (const pid_t pid : running) EXPECT_TRUE(process_gone(pid)) << pid << " " << command_line(pid);
    EXPECT_TRUE(process_gone(smbd));
    EXPECT_TRUE(tcp_listeners(port).empty());
    EXPECT_TRUE(tcp_port_free(port));
    EXPECT_FALSE(fs::exists(root)) << root;
    // Twice is harmless: the destructor stops again.
    EXPECT_TRUE(server.stop());
}

TEST(SmbTestServer, TakesAPortNoOneElseListensOn) {
    // A base of its own, so that servers of tests run alongside do not move it.
    constexpr int base = SmbTestServer::kFirstPort + 1000;
    // If 62455 and 62456 are taken, busy becomes 62457. The search starts above the default base,
    // and both servers below are told to begin at the port it finds.
    int busy = base;
    while (!tcp_port_free(busy)) ++busy;
    // smbd binds with SO_REUSEPORT, so it would share a port held this way
    // without a word and get only half of the connections.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    const int on = 1;
    // Has to be set before bind(). Linux lets sockets share a port only if each of them set this
    // option.
    ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(busy));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening is what makes the socket a rival: one that is merely bound gets no connections and
    // is not among the listeners.
    ASSERT_EQ(::listen(holder, 1), 0);

    // Both servers begin their search at the held port. With busy at 62455 the first has to move
    // to 62456 or higher, and the second has to pass over the first one's port as well.
    SmbTestServer first(kPassword, busy);
    ASSERT_TRUE(first.ok()) << first.failure();
    SmbTestServer second("another password", busy);
    ASSERT_TRUE(second.ok()) << second.failure();
    ::close(holder);

    EXPECT_NE(first.port(), busy);
    EXPECT_NE(second.port(), busy);
    EXPECT_NE(first.port(), second.port());
    EXPECT_NE(first.share_dir(), second.share_dir());
    ASSERT_TRUE(first.put_file("first.txt", "first\n"));
    ASSERT_TRUE(second.put_file("second.txt", "second\n"));
    // Each port is served by its own smbd alone, with its own account.
    for (const SmbTestServer* server : {&first, &second}) {
        EXPECT_EQ(tcp_listeners(server->port()).size(), 1U) << server->port();
        const Outcome listed = smbclient(*server, "//127.0.0.1/books", as_reader(*server), "ls");
        EXPECT_EQ(listed.rc, 0) << listed.output;
        // Each listing must show its own file and lack the other's, so two servers sharing a
        // folder or a port would be noticed.
        const bool is_first = server == &first;
        EXPECT_EQ(listed.output.find("first.txt") != std::string::npos, is_first) << listed.output;
        EXPECT_EQ(listed.output.find("second.txt") != std::string::npos, !is_first) << listed.output;
    }
    // The user name is the same on both servers, so the password of the first is all that can be
    // wrong here: the accounts are separate.
    const Outcome crossed = smbclient(second, "//127.0.0.1/books", as_reader(first), "ls");
    EXPECT_NE(crossed.rc, 0) << crossed.output;
    EXPECT_NE(crossed.output.find("NT_STATUS_LOGON_FAILURE"), std::string::npos) << crossed.output;
}

}  // namespace
}  // namespace shelvix::testing
