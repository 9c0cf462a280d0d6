#include "smb_test_server.h"

#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace shelvix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPortsTried = 200;
constexpr auto kReadyLimit = 20s;
constexpr auto kToolLimit = 30s;
constexpr auto kStopLimit = 10s;
constexpr auto kKillLimit = 5s;
constexpr const char* kUid = "61234";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_text(const fs::path& path, const std::string& text, fs::perms perms) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code error;
    fs::permissions(path, perms, error);
    return !error;
}

std::string tail(const std::string& text, std::size_t size = 1500) {
    return text.size() <= size ? text : "…" + text.substr(text.size() - size);
}

// Samba's programs live in sbin, which a non-root PATH often lacks.
std::string find_program(const std::string& name) {
    std::vector<std::string> dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    if (const char* path = getenv("PATH")) {
        std::istringstream parts(path);
        for (std::string dir; std::getline(parts, dir, ':');) {
            if (!dir.empty()) dirs.push_back(dir);
        }
    }
    for (const auto& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

// This environment with the nss_wrapper variables, which give Samba the user
// "reader" without a line in /etc/passwd.
std::vector<std::string> wrapped_environment(const fs::path& root) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("LD_PRELOAD=") || text.starts_with("NSS_WRAPPER_")) continue;
        env.push_back(text);
    }
    env.push_back("LD_PRELOAD=libnss_wrapper.so");
    env.push_back("NSS_WRAPPER_PASSWD=" + (root / "passwd").string());
    env.push_back("NSS_WRAPPER_GROUP=" + (root / "group").string());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Forks and execs argv with env, standard input from input_fd and both outputs
// to output; the child may only make system calls, so everything is ready here.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int input_fd, const fs::path& output) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    auto args = pointers(argv);
    auto vars = pointers(env);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // No setpgid here: smbd -F calls setsid() itself, which fails for a
        // process that leads a group already.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        if (::dup2(input_fd, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(out, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::close_range(3, ~0U, 0);
        ::execve(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    ::close(out);
    return pid;
}

// Runs a Samba tool to its end with input on its standard input; empty when it
// exited with 0, else what happened.
std::string run_tool(std::vector<std::string> argv, std::vector<std::string> env, const std::string& input,
                     const fs::path& output) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    // All of the input fits the pipe, so it is written before the child runs:
    // no SIGPIPE when the tool ends without reading it.
    const bool written = ::write(ends[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(ends[1]);
    if (!written) {
        ::close(ends[0]);
        return "cannot write the tool's input";
    }
    const pid_t pid = spawn(argv, std::move(env), ends[0], output);
    ::close(ends[0]);
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);

    int status = 0;
    const auto deadline = Clock::now() + kToolLimit;
    pid_t done = 0;
    while ((done = reap(pid, status)) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return argv[0] + " did not end in time";
    }
    if (done < 0) return std::string("waitpid: ") + std::strerror(errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return argv[0] + " ended with " + wait_status_text(status) + ": " + tail(read_text(output));
}

// Holds an abstract socket named after the port while a server of ours uses
// it: closed with the process, so a crashed test leaves no stale claim.
int claim_port(int port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "shelvix-smb-test-port-" + std::to_string(port);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The inodes of the sockets a process has open.
std::set<unsigned long> socket_inodes(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (!fds) return inodes;
    while (const dirent* entry = ::readdir(fds)) {
        char target[64];
        const std::string link = dir + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(fds);
    return inodes;
}

// Whether one of the NUL-separated arguments in cmdline is conf, alone or as
// the value of an option (samba-dcerpcd gets --configfile=CONF).
bool names_conf(const std::string& cmdline, const std::string& conf) {
    std::size_t start = 0;
    while (start < cmdline.size()) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        const std::string_view arg(cmdline.data() + start, end - start);
        if (arg == conf || (arg.size() > conf.size() && arg.ends_with(conf) &&
                            arg[arg.size() - conf.size() - 1] == '=')) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool pid_names_conf(pid_t pid, const std::string& conf) {
    return names_conf(read_proc_file("/proc/" + std::to_string(pid) + "/cmdline"), conf);
}

}  // namespace

std::vector<unsigned long> tcp_listeners(int port) {
    std::vector<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            // sl, local address:port, remote, state, queues, timer, retransmits, uid, timeout, inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode)) {
                continue;
            }
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
        }
    }
    // The kernel hands the table out a page at a time; a socket that moves in
    // it between two reads (others open and close sockets all the while) is
    // listed twice. One socket is one listener.
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    return inodes;
}

bool tcp_port_free(int port) {
    if (!tcp_listeners(port).empty()) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // SO_REUSEADDR lets the probe past connections in TIME_WAIT from an
    // earlier server, not past a socket that is bound or listening.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

SmbTestServer::SmbTestServer(std::string password, int first_port) : password_(std::move(password)) {
    if (password_.empty() || password_.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        note_failure("the password must be one line, not empty");
        return;
    }
    if (!make_folder()) {
        stop();
        return;
    }
    for (int port = first_port; port < first_port + kPortsTried && port <= 65535; ++port) {
        if (start_on(port)) return;
        if (!ok()) {
            stop();
            return;
        }
    }
    note_failure("no free port from " + std::to_string(first_port) + " on");
    stop();
}

SmbTestServer::~SmbTestServer() { stop(); }

void SmbTestServer::note_failure(const std::string& what) {
    if (failure_.empty()) failure_ = what;
}

bool SmbTestServer::make_folder() {
    char pattern[] = "/tmp/shelvix-smb.XXXXXX";
    if (!::mkdtemp(pattern)) {
        note_failure(std::string("mkdtemp: ") + std::strerror(errno));
        return false;
    }
    root_ = pattern;
    server_conf_ = root_ / "smb.conf";
    constexpr auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read;
    std::error_code error;
    // mkdtemp gives 0700, and smbd reaches the share as the user's uid.
    fs::permissions(root_, open, error);
    const char* state_dirs[] = {"lock", "state", "cache", "pid", "log", "ncalrpc", "binddns", "usershares",
                                "home", "home/.smb", "client", "client/lock", "client/state", "client/cache"};
    for (const char* dir : state_dirs) {
        if (!error) fs::create_directory(root_ / dir, error);
        if (!error) fs::permissions(root_ / dir, open, error);
    }
    for (const char* dir : {"private", "client/private"}) {
        if (!error) fs::create_directory(root_ / dir, error);
        if (!error) fs::permissions(root_ / dir, fs::perms::owner_all, error);
    }
    if (!error) fs::create_directory(share_dir(), error);
    if (!error) fs::permissions(share_dir(), open, error);
    if (error) {
        note_failure("cannot make the server's folders in " + root_.string() + ": " + error.message());
        return false;
    }

    const std::string uid = kUid;
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
                               "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                               "reader:x:" + uid + ":" + uid + ":reader:/nonexistent:/usr/sbin/nologin\n";
    const std::string group = "root:x:0:\nnogroup:x:65534:\nreader:x:" + uid + ":\n";
    const std::string r = root_.string();
    const std::string client_conf_text = "[global]\n"
                                         "client use kerberos = off\n"
                                         "name resolve order = host\n"
                                         "disable netbios = yes\n"
                                         "client min protocol = SMB2_10\n"
                                         "lock directory = " + r + "/client/lock\n"
                                         "state directory = " + r + "/client/state\n"
                                         "cache directory = " + r + "/client/cache\n"
                                         "private dir = " + r + "/client/private\n";
    if (!write_text(root_ / "passwd", passwd, readable) || !write_text(root_ / "group", group, readable) ||
        !write_text(client_conf(), client_conf_text, readable)) {
        note_failure("cannot write the server's files in " + r);
        return false;
    }
    return true;
}

bool SmbTestServer::start_on(int port) {
    port_claim_ = claim_port(port);
    if (port_claim_ < 0) return false;
    auto give_up_port = [this] {
        ::close(port_claim_);
        port_claim_ = -1;
        return false;
    };
    if (!tcp_port_free(port)) return give_up_port();
    port_ = port;

    const std::string r = root_.string();
    const std::string conf = "[global]\n"
                             "private dir = " + r + "/private\n"
                             "lock directory = " + r + "/lock\n"
                             "state directory = " + r + "/state\n"
                             "cache directory = " + r + "/cache\n"
                             "pid directory = " + r + "/pid\n"
                             "ncalrpc dir = " + r + "/ncalrpc\n"
                             "binddns dir = " + r + "/binddns\n"
                             "usershare path = " + r + "/usershares\n"
                             "usershare max shares = 0\n"
                             "interfaces = 127.0.0.1\n"
                             "bind interfaces only = yes\n"
                             "smb ports = " + std::to_string(port) + "\n"
                             "disable netbios = yes\n"
                             "passdb backend = tdbsam:" + r + "/private/passdb.tdb\n"
                             "map to guest = Never\n"
                             "restrict anonymous = 2\n"
                             "server min protocol = SMB2_10\n"
                             "load printers = no\n"
                             "disable spoolss = yes\n"
                             "\n"
                             "[books]\n"
                             "path = " + share_dir().string() + "\n"
                             "read only = yes\n"
                             "guest ok = no\n"
                             "valid users = reader\n";
    constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read;
    if (!write_text(server_conf_, conf, readable)) {
        note_failure("cannot write " + server_conf_.string());
        return give_up_port();
    }

    // The account lives in the passdb, whatever the port: made once.
    if (!fs::exists(root_ / "private" / "passdb.tdb")) {
        const std::string failed =
            run_tool({find_program("pdbedit"), "-s", server_conf_.string(), "-a", "-u", user(), "-t"},
                     wrapped_environment(root_), password_ + "\n" + password_ + "\n", log_dir() / "pdbedit");
        if (!failed.empty()) {
            note_failure("pdbedit: " + failed);
            return give_up_port();
        }
    }

    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        note_failure(std::string("/dev/null: ") + std::strerror(errno));
        return give_up_port();
    }
    // A retry on the next port reads only its own smbd's words.
    std::error_code ignored;
    fs::remove(log_dir() / "out", ignored);
    fs::remove(log_dir() / "log.smbd", ignored);
    // -l: else the start-up banners go to /var/log/samba.
    smbd_pid_ = spawn({find_program("smbd"), "-F", "-s", server_conf_.string(), "-l", log_dir().string()},
                      wrapped_environment(root_), null_fd, log_dir() / "out");
    ::close(null_fd);
    if (smbd_pid_ < 0) {
        note_failure(std::string("cannot start smbd: ") + std::strerror(errno));
        return give_up_port();
    }
    if (wait_until_listening()) return true;
    // Either smbd failed (noted) or another listener shares the port: then
    // this smbd goes and the next port is tried.
    stop_processes();
    port_ = 0;
    return give_up_port();
}

bool SmbTestServer::wait_until_listening() {
    const auto deadline = Clock::now() + kReadyLimit;
    for (;;) {
        int status = 0;
        if (reap(smbd_pid_, status) == smbd_pid_) {
            smbd_pid_ = -1;
            const std::string log = read_text(log_dir() / "out") + read_text(log_dir() / "log.smbd");
            // Another socket took the port between the probe and smbd's bind:
            // the next port is tried.
            if (log.find("open_sockets_smbd() failed") != std::string::npos) return false;
            note_failure("smbd ended before listening: " + wait_status_text(status) + ": " + tail(log));
            return false;
        }
        const auto listeners = tcp_listeners(port_);
        if (!listeners.empty()) {
            const auto own = socket_inodes(smbd_pid_);
            const bool all_own = std::all_of(listeners.begin(), listeners.end(),
                                             [&](unsigned long inode) { return own.contains(inode); });
            if (!all_own) return false;  // someone else bound the port too
            if (listeners.size() == 1) return true;
            note_failure("smbd listens " + std::to_string(listeners.size()) + " times on port " +
                         std::to_string(port_));
            return false;
        }
        if (Clock::now() > deadline) {
            note_failure("smbd did not listen on port " + std::to_string(port_) + " in time: " +
                         tail(read_text(log_dir() / "out") + read_text(log_dir() / "log.smbd")));
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::vector<pid_t> SmbTestServer::processes() const {
    std::vector<pid_t> found;
    if (server_conf_.empty()) return found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const std::string conf = server_conf_.string();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        // A zombie's cmdline is empty: it is gone for this purpose.
        if (pid_names_conf(static_cast<pid_t>(pid), conf)) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

void SmbTestServer::stop_processes() {
    const std::string conf = server_conf_.string();
    std::set<pid_t> signalled;
    auto terminate_group = [&](pid_t leader) {
        // The group may not exist yet when smbd has not reached setsid().
        if (::kill(-leader, SIGTERM) != 0) ::kill(leader, SIGTERM);
        // A stopped process only takes the SIGTERM once it runs again.
        if (::kill(-leader, SIGCONT) != 0) ::kill(leader, SIGCONT);
        signalled.insert(leader);
    };
    if (smbd_pid_ > 0) terminate_group(smbd_pid_);

    int status = 0;
    bool smbd_gone = smbd_pid_ <= 0;
    const auto deadline = Clock::now() + kStopLimit;
    for (;;) {
        // samba-dcerpcd leads a group of its own with ppid 1, which the group
        // kill misses; its pid file outlives it, so it is trusted only while
        // the process with that pid names this server's smb.conf.
        std::ifstream pid_file(root_ / "pid" / "samba-dcerpcd.pid");
        pid_t dcerpcd = 0;
        if (!root_.empty() && pid_file >> dcerpcd && dcerpcd > 0 && !signalled.contains(dcerpcd) &&
            pid_names_conf(dcerpcd, conf)) {
            terminate_group(dcerpcd);
        }
        if (!smbd_gone && reap(smbd_pid_, status) != 0) smbd_gone = true;
        const auto left = processes();
        if (smbd_gone && left.empty()) break;
        for (const pid_t pid : left) {
            if (signalled.insert(pid).second) {
                ::kill(pid, SIGTERM);
                ::kill(pid, SIGCONT);
            }
        }
        if (Clock::now() > deadline) {
            forced_ = true;
            for (const pid_t pid : left) ::kill(pid, SIGKILL);
            if (!smbd_gone) {
                if (::kill(-smbd_pid_, SIGKILL) != 0) ::kill(smbd_pid_, SIGKILL);
                while (::waitpid(smbd_pid_, &status, 0) < 0 && errno == EINTR) {
                }
                smbd_gone = true;
            }
            const auto killed_by = Clock::now() + kKillLimit;
            while (!processes().empty() && Clock::now() < killed_by) std::this_thread::sleep_for(10ms);
            if (!processes().empty()) note_failure("processes of the server outlived SIGKILL");
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    smbd_pid_ = -1;
}

bool SmbTestServer::stop() {
    forced_ = false;
    if (smbd_pid_ > 0 || !processes().empty()) stop_processes();
    if (forced_) note_failure("the server did not stop on SIGTERM");
    if (port_claim_ >= 0) {
        ::close(port_claim_);
        port_claim_ = -1;
    }
    if (!root_.empty()) {
        std::error_code error;
        fs::remove_all(root_, error);
        if (error) note_failure("cannot remove " + root_.string() + ": " + error.message());
        root_.clear();
    }
    return !forced_;
}

bool SmbTestServer::put_file(const fs::path& relative, const std::string& bytes) {
    if (root_.empty() || relative.is_absolute()) return false;
    constexpr auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const fs::path target = share_dir() / relative;
    std::error_code error;
    // Each folder on the way must be reachable by the user's uid.
    fs::path folder = share_dir();
    for (const auto& part : relative.parent_path()) {
        folder /= part;
        fs::create_directory(folder, error);
        if (!error) fs::permissions(folder, open, error);
        if (error) return false;
    }
    return write_text(target, bytes,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace shelvix::testing
