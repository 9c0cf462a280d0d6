/*
 * Runs the stall_fs daemon as a child process for the life of an object and steers it over a
 * socket pair. The constructor forks, execs the daemon and polls the mount table until the mount
 * shows up. After that each request is one line out and one line back, matched by order alone, so
 * calls on one object must not overlap. Stopping, which the destructor does too, ends and reaps
 * the child, closes the socket and then detaches a mount left behind. Only the first failure is
 * kept, and a failed constructor does not throw for it.
 */
#include "stall_fs_mount.h"

#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace shelvix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper bounds, not fixed waits: the loops below return as soon as what they wait for has
// happened.
constexpr auto kMountLimit = 10s;
constexpr auto kAnswerLimit = 10s;
constexpr auto kStopLimit = 10s;

// mountinfo writes a blank, tab, newline or backslash in a path as an octal escape.
std::string mountinfo_escaped(const std::string& path) {
    // A blank becomes \040: a backslash and three octal digits, which with the closing NUL fill
    // the five bytes of code.
    std::string escaped;
    for (const char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// send() may take only part of the text, so the rest is sent again from where it stopped.
bool send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL: a daemon that died must not take the test down with SIGPIPE.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One line without its newline, or nothing when none comes in time.
std::optional<std::string> receive_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watched{fd, POLLIN, 0};
        // The cast cuts 4.7 ms down to 4; the added one lets poll() sleep past the deadline
        // instead of waking just before it.
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char c = 0;
        // Read byte by byte so that nothing behind the newline is taken from the socket. 0 means
        // that the daemon has closed its end.
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

// Compares text and never touches the path itself, so a hanging mount cannot block it. The path
// must be absolute and free of symlinks to match.
bool is_mount_point(const fs::path& path) {
    const std::string wanted = mountinfo_escaped(path.string());
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // mount ID, parent ID, major:minor, root, then the mount point.
        std::istringstream fields(line);
        std::string field;
        // The empty body is meant: each round overwrites field, which leaves the fifth. "41 29
        // 0:52 / /tmp/m rw" ends with "/tmp/m".
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == wanted) return true;
    }
    return false;
}

StallFsMount::StallFsMount(fs::path mount_point) {
    std::error_code error;
    fs::create_directories(mount_point, error);
    // The mount table lists resolved paths; one with a symlink in it would never match.
    if (!error) mount_point_ = fs::canonical(mount_point, error);
    if (error) {
        note_failure("cannot make the mount point " + mount_point.string() + ": " + error.message());
        return;
    }
    // Never stack on, or later detach, a mount that is not ours.
    if (is_mount_point(mount_point_)) {
        note_failure(mount_point_.string() + " is a mount point already");
        mount_point_.clear();
        return;
    }

    // One two-way socket serves as both standard input and output of the daemon. Close-on-exec
    // keeps our end out of other programs, and dup2() clears the flag on the daemon's copies.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        note_failure(std::string("socketpair: ") + std::strerror(errno));
        return;
    }
    // The child may only make system calls: everything it needs is ready before the fork.
    const std::string program = SHELVIX_STALL_FS;
    const std::string where = mount_point_.string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that dies with reads stuck in the mount cannot exit until
        // they are failed: the daemon's stop does that.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, its death signal would never come.
        if (::getppid() != parent) ::_exit(127);
        if (::dup2(ends[1], STDIN_FILENO) < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) ::_exit(127);
        ::close_range(3, ~0U, 0);
        ::execl(program.c_str(), program.c_str(), where.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    // Our copy of the other end is closed by now, so a daemon that dies ends the stream and recv()
    // returns instead of waiting out the limit.
    control_ = ends[0];
    if (pid_ < 0) {
        note_failure(std::string("fork: ") + std::strerror(errno));
        return;
    }

    const auto deadline = Clock::now() + kMountLimit;
    // The child is checked on each turn too, so one that fails early is reported with its status
    // at once, not after ten seconds.
    while (!is_mount_point(mount_point_)) {
        int status = 0;
        if (reap(pid_, status) == pid_) {
            // Already reaped: the number may go to another process, which stop() must not signal.
            pid_ = -1;
            note_failure(program + " ended before mounting: " + wait_status_text(status));
            return;
        }
        if (Clock::now() > deadline) {
            note_failure(program + " did not mount " + where + " in time");
            stop();
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The mount can be listed before the daemon serves requests. This call waits for its answer,
    // and it needs no read, so it does not get held.
    struct stat info {};
    if (::stat(file().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        note_failure("no regular file at " + file().string());
    }
}

StallFsMount::~StallFsMount() { stop(); }

void StallFsMount::note_failure(const std::string& what) {
    if (failure_.empty()) failure_ = what;
}

std::optional<std::string> StallFsMount::ask(const std::string& command) {
    if (control_ < 0 || !send_all(control_, command + "\n")) return std::nullopt;
    return receive_line(control_, kAnswerLimit);
}

std::optional<StallFsMount::Status> StallFsMount::status() {
    const auto line = ask("status");
    Status counts;
    // Both counts must be there: "reads=2 open=1" gives 2 and 1, while "unknown command" matches
    // nothing and is noted as a failure.
    if (!line || std::sscanf(line->c_str(), "reads=%d open=%d", &counts.reads, &counts.open) != 2) {
        note_failure("stall_fs gave no status");
        return std::nullopt;
    }
    return counts;
}

// The condition is tested before the deadline, so even a limit of zero gets one look. Running out
// of time returns false without a noted failure; a daemon that does not answer is noted by
// status().
bool StallFsMount::wait_for(const std::function<bool(const Status&)>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto counts = status();
        if (!counts) return false;
        if (done(*counts)) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

bool StallFsMount::release() {
    // No answer compares unequal to the text, so a timeout and a wrong answer both end up below.
    if (ask("release") == "released") return true;
    note_failure("stall_fs did not confirm the release");
    return false;
}

bool StallFsMount::stop() {
    bool clean = true;
    // Remembered here because pid_ is reset before the mount is checked. On a second call nothing
    // is left to do and the result is true.
    const bool started = pid_ > 0;
    if (started) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + kStopLimit;
        // 0 while the child still runs, its pid once reaped, negative on an error, when status
        // holds nothing to judge.
        pid_t done = 0;
        while ((done = reap(pid_, status)) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        if (done == 0) {
            clean = false;
            note_failure("stall_fs did not stop on SIGTERM");
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        } else if (done < 0) {
            clean = false;
            note_failure(std::string("waitpid: ") + std::strerror(errno));
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // The daemon exits with 0 after SIGTERM, so another code or a death by signal counts
            // as unclean.
            clean = false;
            note_failure("stall_fs ended with " + wait_status_text(status));
        }
        pid_ = -1;
    }
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    // A daemon that was killed leaves its mount behind, dead.
    if (started && is_mount_point(mount_point_)) {
        // The result stays false even if the detach works, since the daemon should have unmounted
        // by itself.
        clean = false;
        note_failure("the mount outlived stall_fs");
        ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    return clean;
}

}  // namespace shelvix::testing
