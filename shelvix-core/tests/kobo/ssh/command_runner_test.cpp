// The command runner against the test reader that scripts/with-reader-sshd
// starts beside each test: logins, the exit marker, the ends of a run.

#include "kobo/ssh/command_runner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <set>
#include <string>

#include "kobo/ssh/host_key_record.h"
#include "reader_test_fixture.h"

namespace shelvix::kobo::ssh {
namespace {

using namespace shelvix::kobo::ssh::runner_testing;
using Clock = std::chrono::steady_clock;

// Lines the shell reads without printing anything, count * 80 bytes.
std::vector<std::string> filler_lines(std::size_t count) {
    return std::vector<std::string>(count, ": " + std::string(77, 'f'));
}

template <class T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The sockets ("socket:[inode]") in a listing of a /proc/.../fd folder.
std::set<std::string> sockets_in(const std::string& listing) {
    std::set<std::string> sockets;
    const std::regex socket(R"(socket:\[[0-9]+\])");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), socket); it != std::sregex_iterator(); ++it) {
        sockets.insert(it->str());
    }
    return sockets;
}

std::string own_descriptors() {
    std::string listing;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return listing;
    while (const dirent* entry = ::readdir(folder)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0) listing += std::string(target) + "\n";
    }
    ::closedir(folder);
    return listing;
}

std::string output_of(const char* command) {
    std::string text;
    if (FILE* child = ::popen(command, "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, child)) > 0;) text.append(buffer, got);
        ::pclose(child);
    }
    return text;
}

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
        {"NUL bytes pass unchanged", {"printf 'a\\000b\\n'"}, {std::string("a\0b", 3), 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(password(), c.commands), c.expected) << c.name;
}

TEST_F(RunnerTest, RefusedAddressesAndLoginsGiveTheRunnersCodes) {
    EXPECT_EQ(run(password(), {"true"}, 20, "kobo.local"), (CommandOutput{"bad kobo ip: kobo.local", -1}));
    EXPECT_EQ(run(password(), {"true"}, 20, "127.0.0.1:2222"), (CommandOutput{"bad kobo ip: 127.0.0.1:2222", -1}));
    const auto closed = run(password(), {"true"}, 20, "127.0.0.2");
    EXPECT_EQ(closed.code, -1);
    EXPECT_EQ(closed.output.rfind("ssh connect failed: ", 0), 0u) << closed.output;
    EXPECT_FALSE(closed.host_key_refused);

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

TEST_F(RunnerTest, TheFirstHostKeyIsPinnedAndAnotherRefused) {
    ASSERT_EQ(run(password(), {"true"}).code, 0);
    const std::string record = read_file(host_key_record_path());
    EXPECT_NE(record.find("\"127.0.0.1\""), std::string::npos) << record;
    EXPECT_EQ(run(password(), {"true"}).code, 0) << "the same key again";
    // The kernel takes the mapped address to the reader on 127.0.0.1: the
    // same reader, and the same entry.
    EXPECT_EQ(run(password(), {"echo mapped"}, 20, "[::ffff:127.0.0.1]"), (CommandOutput{"mapped", 0}));
    EXPECT_EQ(read_file(host_key_record_path()), record);

    std::ofstream(host_key_record_path(), std::ios::trunc)
        << R"({"readers":{"127.0.0.1":{"type":"ssh-ed25519","key":"AAAAC3NzaC1lZDI1NTE5AAAAIAnotherReader"}}})";
    for (const char* ip : {"127.0.0.1", "[::ffff:127.0.0.1]"}) {
        EXPECT_EQ(run(password(), {"true"}, 20, ip),
                  (CommandOutput{"ssh connect failed: the Kobo's host key has changed: 127.0.0.1 presented an "
                                 "ssh-ed25519 key that differs from the ssh-ed25519 key recorded at the first "
                                 "connection. If the reader was reset, remove the entry \"127.0.0.1\" from " +
                                     host_key_record_path().string() + ", then try again.",
                                 -1, true}))
            << ip;
    }

    std::ofstream(host_key_record_path(), std::ios::trunc) << "{";
    const auto corrupt = run(password(), {"true"});
    EXPECT_EQ(corrupt.code, -1);
    EXPECT_TRUE(corrupt.host_key_refused);
    const std::string corrupt_text = "ssh connect failed: host key record corrupt: " + host_key_record_path().string();
    EXPECT_EQ(corrupt.output.rfind(corrupt_text, 0), 0u) << corrupt.output;
}

TEST_F(RunnerTest, AStuckCommandMeetsTheDeadlineAndADroppedLinkEndsAtOnce) {
    const auto start = Clock::now();
    const auto stuck = run(password(), {"echo started", "sleep 60"}, 1);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(stuck, (CommandOutput{"started\n(timed out)", 124}));
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(40));

    // The session's own server process goes: the channel drops under the
    // run, also while many lines are still being written.
    for (const std::size_t unwritten : {0, 100000}) {
        const auto dropped_start = Clock::now();
        const auto dropped = run(password(), joined<std::string>({"echo going", "kill -9 $PPID", "sleep 30"},
                                                                 filler_lines(unwritten)), 20);
        EXPECT_EQ(dropped.code, -1) << dropped.output;
        EXPECT_LT(Clock::now() - dropped_start, std::chrono::seconds(15)) << "not after the read deadline";
    }
}

// Nothing takes the connection: the listener's queue is full, and the
// kernel drops the run's SYNs. The connect limit ends the run.
TEST_F(RunnerTest, AConnectThatIsNeverAnsweredMeetsItsLimit) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    ::inet_pton(AF_INET, "127.0.0.3", &address.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto start = Clock::now();
    EXPECT_EQ(run(password(), {"true"}, 0, "127.0.0.3"), (CommandOutput{"ssh connect timed out", -1}));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(20));
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

// 30 MB in one run: all of it is read and searched for the marker, the
// first 4 MiB kept. Reading it costs time in proportion to its size: far
// below the minutes a reader that searched everything again would take.
TEST_F(RunnerTest, AFloodOfOutputIsCutToTheKeptBytesAndStillEndsAtTheMarker) {
    const double cpu_before = cpu_seconds();
    const auto flood = run(password(), {"yes | head -c 30000000", "echo after"}, 20);
    const double cpu_used = cpu_seconds() - cpu_before;
    const std::string note =
        "\n(output cut: " + std::to_string(30000000 + 6 - kKeptOutputBytes) + " more bytes not kept)";
    EXPECT_EQ(flood.code, 0) << flood.output.substr(0, 200);
    EXPECT_TRUE(flood.output_cut);
    // The kept bytes are "y\n" pairs, the last line feed trimmed.
    ASSERT_EQ(flood.output.size(), kKeptOutputBytes - 1 + note.size());
    EXPECT_EQ(flood.output.substr(kKeptOutputBytes - 6), "y\ny\ny" + note);
    EXPECT_EQ(flood.output.find_first_not_of("y\n"), kKeptOutputBytes);
    EXPECT_LT(cpu_used, 10.0) << "seconds of CPU";

    // A reader that prints without end: what it sent is cut to the kept
    // bytes, and the deadline ends the run.
    const auto start = Clock::now();
    const auto endless = executor_->run(run_commands(password(), "127.0.0.1", {"cat /dev/zero"}, 1, 1000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(40));
    EXPECT_EQ(endless.code, 124);
    EXPECT_TRUE(endless.output_cut);
    const std::regex cut_and_timed_out(R"(\n\(output cut: [1-9][0-9]* more bytes not kept\)\n\(timed out\))");
    EXPECT_TRUE(std::regex_match(endless.output.substr(1000), cut_and_timed_out)) << endless.output.substr(1000);
    EXPECT_EQ(endless.output.substr(0, 1000), std::string(1000, '\0')) << "NUL bytes pass unchanged";
}

// The reader stops taking the lines: the sleeping shell reads none, the
// stopped one nothing at all. The writes wait no longer than the deadline.
TEST_F(RunnerTest, WritesThatStallMeetTheDeadline) {
    const std::vector<std::string> stallers[] = {{"echo started", "sleep 60"}, {"echo started", "kill -STOP $$"}};
    for (const auto& staller : stallers) {
        const auto start = Clock::now();
        const auto stalled = run(password(), joined(staller, filler_lines(100000)), 1);
        const auto waited = Clock::now() - start;
        EXPECT_EQ(stalled, (CommandOutput{"started\n(timed out)", 124})) << staller.back();
        EXPECT_GE(waited, std::chrono::seconds(10)) << staller.back();
        EXPECT_LT(waited, std::chrono::seconds(40)) << staller.back();
    }
}

TEST_F(RunnerTest, LongInputsAreWrittenWhileTheOutputIsRead) {
    // Every line prints as much as it takes: 4 MB each way, more than the
    // windows and pipes between the two hold, so the output must be read
    // while the lines are still being written.
    const std::string text(1000, 'p');
    const auto echoed = run(password(), std::vector<std::string>(4000, "echo " + text), 20);
    EXPECT_EQ(echoed.code, 0);
    EXPECT_FALSE(echoed.output_cut);
    EXPECT_EQ(echoed.output.size(), 4000 * (text.size() + 1) - 1);
    EXPECT_EQ(echoed.output.find_first_not_of("p\n"), std::string::npos);

    // The shell ends with 8 MB of lines still unwritten: its status and
    // output, at once, and no write failure.
    const auto start = Clock::now();
    const auto ended = run(password(), joined<std::string>({"echo bye", "exit 1"}, filler_lines(100000)), 20);
    EXPECT_EQ(ended, (CommandOutput{"bye", 1}));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << "not at the deadline";
}

// A program started while a run is under way (here one that lists its own
// descriptors) holds none of the run's sockets.
TEST_F(RunnerTest, AProgramStartedDuringARunHoldsNoneOfItsSockets) {
    const std::set<std::string> before = sockets_in(own_descriptors());
    const fs::path under_way = fs::path(env("SHELVIX_TEST_ONBOARD")) / "run-under-way";
    auto running = std::async(std::launch::async, [&] {
        return run(password(), {"touch /mnt/onboard/run-under-way", "sleep 3", "echo done"});
    });
    for (int wait = 0; wait < 200 && !fs::exists(under_way); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(under_way));
    std::set<std::string> of_the_run;
    for (const std::string& socket : sockets_in(own_descriptors())) {
        if (!before.count(socket)) of_the_run.insert(socket);
    }
    const std::string child = output_of("ls -l /proc/self/fd");
    EXPECT_FALSE(of_the_run.empty()) << "the run's connection is open now";
    for (const std::string& socket : of_the_run) EXPECT_EQ(child.find(socket), std::string::npos) << child;
    EXPECT_EQ(running.get(), (CommandOutput{"done", 0}));
    const std::set<std::string> after = sockets_in(own_descriptors());
    for (const std::string& socket : of_the_run) EXPECT_EQ(after.count(socket), 0u) << socket << " closed at the end";
}

}  // namespace
}  // namespace shelvix::kobo::ssh
