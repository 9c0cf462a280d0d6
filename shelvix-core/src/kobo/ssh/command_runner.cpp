#include "kobo/ssh/command_runner.h"

#include <libssh/libssh.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "kobo/ssh/exit_marker.h"
#include "kobo/ssh/host_key_record.h"
#include "kobo/ssh/link_timings.h"
#include "kobo/ssh/reader_address.h"
#include "kobo/ssh/reader_socket.h"
#include "kobo/ssh/run_output.h"
#include "kobo/ssh/ssh_login.h"

namespace shelvix::kobo::ssh {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kConnectMargin = 5;
constexpr std::uint64_t kReadMargin = 10;
// A time allowance beyond this (about 30 years) is taken as this.
constexpr std::uint64_t kLongestAllowance = std::uint64_t{1} << 30;
constexpr std::size_t kWriteSlice = 32 * 1024;
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr int kReadWaitMs = 100;

std::uint64_t whole_ms_since(Clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void add_connect_ms(Clock::time_point since) { add_link_timings({whole_ms_since(since), 0, 0}); }
void add_auth_ms(Clock::time_point since) { add_link_timings({0, whole_ms_since(since), 0}); }
void add_transfer_ms(Clock::time_point since) { add_link_timings({0, 0, whole_ms_since(since)}); }

// Frees a session that runs on the runner's own socket. Once ssh_connect has
// taken the socket, a socket that libssh no longer holds before the
// disconnect is one it closed itself (the connection failed under it): the
// runner must not close that number again. The disconnect lets go of a
// handed socket without closing it, so it is looked at before.
struct SessionDeleter {
    ReaderSocket* socket = nullptr;
    bool socket_taken = false;

    void let_go_if_closed(ssh_session session) const {
        if (socket_taken && ssh_get_fd(session) != socket->fd()) socket->hand_over();
    }
    void operator()(ssh_session session) const {
        let_go_if_closed(session);
        ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;

struct ChannelDeleter {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using Channel = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

CommandOutput fail_with(std::string output, std::int32_t code = kRunnerFailed) { return {std::move(output), code}; }

// libssh's time-out for its blocking calls, at least 1 ms (0 would mean 10 s).
void set_session_timeout(ssh_session session, std::chrono::milliseconds limit) {
    const long ms = std::max<long>(1, static_cast<long>(limit.count()));
    const long secs = ms / 1000;
    const long usecs = (ms % 1000) * 1000;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &secs);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &usecs);
}

// Neither the user's ssh configuration nor libssh's known-hosts files take
// part: the address, port, user and host-key check are the runner's own.
// The connection is the runner's socket.
Session new_session(const ReaderAddress& address, ReaderSocket& connection) {
    Session session(ssh_new(), SessionDeleter{&connection});
    if (!session) return nullptr;
    bool process_config = false;  // the option takes a pointer
    const int port = 22;
    socket_t socket = connection.fd();
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, address.host.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, "root");
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &socket) != SSH_OK) return nullptr;
    return session;
}

// Why the reader's host key is not taken, or nothing when it is.
std::optional<CommandOutput> host_key_refusal(ssh_session session, const std::string& ip) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || !key) {
        return fail_with("ssh connect failed: no host key from the reader");
    }
    std::unique_ptr<ssh_key_struct, KeyDeleter> owned(key);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64) {
        return fail_with("ssh connect failed: unreadable host key");
    }
    HostKey presented{ssh_key_type_to_char(ssh_key_type(key)), base64};
    ssh_string_free_char(base64);
    auto checked = check_host_key(ip, presented);
    if (checked) return std::nullopt;
    CommandOutput refused = fail_with("ssh connect failed: " + std::move(checked).error());
    refused.host_key_refused = true;
    return refused;
}

// The bytes that reach the shell: each line and a line feed.
std::string shell_input(const std::vector<std::string>& commands, const std::string& marker) {
    std::size_t size = marker_line(marker).size() + 1;
    for (const std::string& line : commands) size += line.size() + 1;
    std::string input;
    input.reserve(size);
    for (const std::string& line : commands) input.append(line).push_back('\n');
    input.append(marker_line(marker)).push_back('\n');
    return input;
}

// Up to ms for the connection to move: bytes from the reader, or room in
// the socket for what libssh has queued (it sends it on its next call).
void wait_on_socket(ssh_session session, int ms) {
    const socket_t fd = ssh_get_fd(session);
    if (fd == SSH_INVALID_SOCKET || ms <= 0) return;
    const bool queued = (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0;
    pollfd entry{fd, static_cast<short>(POLLIN | (queued ? POLLOUT : 0)), 0};
    ::poll(&entry, 1, ms);
}

// Standard error is never collected, but read, so that its window reopens.
void drop_standard_error(ssh_channel channel, std::vector<char>& piece) {
    while (ssh_channel_read_nonblocking(channel, piece.data(), static_cast<std::uint32_t>(piece.size()), 1) > 0) {
    }
}

// After a refused write: whether the reader closed the channel (its shell
// ended with lines still unwritten, which is no failure of the run) rather
// than the write failing on a live channel. What the channel still holds is
// taken first, since until it is read the channel does not show its end.
bool reader_ended_the_channel(ssh_session session, ssh_channel channel, RunOutput& output,
                              std::vector<char>& piece) {
    for (;;) {
        const int got =
            ssh_channel_read_nonblocking(channel, piece.data(), static_cast<std::uint32_t>(piece.size()), 0);
        if (got <= 0) break;
        output.add(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    }
    drop_standard_error(channel, piece);
    if ((ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) return false;
    return ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel);
}

// Writes the input and reads the output at the same time on this one
// thread, the session non-blocking: a write takes what the reader's window
// allows, and a reader that prints while it takes a long input is read
// meanwhile. Ends at the marker, the shell's end, a lost channel or the
// deadline, which also bounds a write that the reader stopped taking.
CommandOutput exchange(ssh_session session, ssh_channel channel, std::string_view input, RunOutput& output,
                       Clock::time_point deadline) {
    std::vector<char> piece(kReadPiece);
    std::size_t written = 0;
    bool writing = written < input.size();
    for (;;) {
        if (output.marked_code()) return output.at_marker();
        const auto now = Clock::now();
        if (now >= deadline) return output.at_deadline();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int slice = static_cast<int>(std::clamp<long long>(left, 1, kReadWaitMs));
        int wait = slice;
        if (writing) {
            const std::size_t size = std::min(kWriteSlice, input.size() - written);
            int taken = ssh_channel_write(channel, input.data() + written, static_cast<std::uint32_t>(size));
            if (taken == SSH_AGAIN) taken = 0;
            if (taken < 0) {
                if (!reader_ended_the_channel(session, channel, output, piece)) return fail_with("ssh write failed");
                writing = false;
                continue;
            }
            written += static_cast<std::size_t>(taken);
            writing = written < input.size();
            if (writing) {
                // A write cut short waits for the window to reopen, which
                // no channel read would wake up for.
                if (static_cast<std::size_t>(taken) < size) wait_on_socket(session, slice);
                wait = 0;
            }
        }
        const int got =
            ssh_channel_read_timeout(channel, piece.data(), static_cast<std::uint32_t>(piece.size()), 0, wait);
        if (got > 0) {
            output.add(std::string_view(piece.data(), static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && got != SSH_AGAIN) return fail_with("ssh connection lost before the output ended");
        drop_standard_error(channel, piece);
        if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) {
            // The shell ended before the marker (an "exit" in the commands).
            const int status = ssh_channel_get_exit_status(channel);
            if (status >= 0) return output.at_shell_end(status);
            if (ssh_channel_is_closed(channel)) return fail_with("ssh channel closed before the output ended");
            // The end of its data came first; the status is on its way.
            if (!writing) wait_on_socket(session, slice);
        }
    }
}

CommandOutput run_on_this_thread(const SshAuth& auth, const std::string& ip, const std::vector<std::string>& commands,
                                 std::uint64_t timeout_secs, std::size_t kept_output_bytes) {
    const auto start = Clock::now();
    const auto address = parse_reader_address(ip);
    if (!address) return fail_with("bad kobo ip: " + ip);
    const std::uint64_t allowance = std::min(timeout_secs, kLongestAllowance);
    const std::chrono::seconds connect_limit(allowance + kConnectMargin);
    const auto connect_deadline = Clock::now() + connect_limit;

    // Declared before the session, which must be gone before it is closed.
    auto socket = connect_reader_socket(*address, connect_deadline);
    if (!socket) {
        if (socket.error().timed_out) return fail_with("ssh connect timed out");
        return fail_with("ssh connect failed: " + socket.error().text);
    }
    Session session = new_session(*address, *socket);
    if (!session) return fail_with("ssh connect failed: no session");
    set_session_timeout(session.get(),
                        std::chrono::ceil<std::chrono::milliseconds>(connect_deadline - Clock::now()));
    const int connect_result = ssh_connect(session.get());
    // ssh_connect sets a handed socket on the session before anything can
    // fail but its options, which are all the runner's own.
    session.get_deleter().socket_taken = true;
    session.get_deleter().let_go_if_closed(session.get());
    if (connect_result != SSH_OK) {
        const std::string error = ssh_get_error(session.get());
        if (Clock::now() >= connect_deadline) return fail_with("ssh connect timed out");
        return fail_with("ssh connect failed: " + error);
    }
    if (auto refused = host_key_refusal(session.get(), ip)) return std::move(*refused);
    add_connect_ms(start);
    // The channel's opening and the shell request wait as long as a connect may.
    set_session_timeout(session.get(), connect_limit);

    const auto connected = Clock::now();
    const LoginOutcome login = log_in(session.get(), ip, auth, connect_limit);
    add_auth_ms(connected);
    if (login.kind == LoginOutcome::Kind::ConnectionLost) return fail_with("ssh connection lost during the login");
    if (login.kind == LoginOutcome::Kind::TimedOut) {
        return fail_with("ssh login timed out: the reader stopped answering");
    }
    if (login.kind == LoginOutcome::Kind::Refused) return fail_with(login.failure, kLoginFailed);

    const auto logged_in = Clock::now();
    struct TransferTime {
        Clock::time_point since;
        ~TransferTime() { add_transfer_ms(since); }
    } transfer{logged_in};

    Channel channel(ssh_channel_new(session.get()));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) {
        return fail_with(std::string("ssh channel failed: ") + ssh_get_error(session.get()));
    }
    if (ssh_channel_request_shell(channel.get()) != SSH_OK) return fail_with("ssh shell refused");

    const std::string marker = next_exit_marker();
    const std::string input = shell_input(commands, marker);
    // Non-blocking from here to the end, so that freeing the channel does
    // not wait for queued lines that the reader no longer takes.
    ssh_set_blocking(session.get(), 0);
    RunOutput output(marker, kept_output_bytes);
    const auto deadline = Clock::now() + std::chrono::seconds(allowance + kReadMargin);
    return exchange(session.get(), channel.get(), input, output, deadline);
}

}  // namespace

Task<CommandOutput> run_commands(SshAuth auth, std::string ip, std::vector<std::string> commands,
                                 std::uint64_t timeout_secs, std::size_t kept_output_bytes) {
    // libssh blocks: the run has a thread of its own, and a caller that gives
    // up on it leaves it to end at its own limits.
    auto run = run_blocking([auth = std::move(auth), ip = std::move(ip), commands = std::move(commands), timeout_secs,
                             kept_output_bytes] {
        return run_on_this_thread(auth, ip, commands, timeout_secs, kept_output_bytes);
    });
    co_return co_await std::move(run);
}

Task<CommandOutput> run_command(SshAuth auth, std::string ip, std::string command, std::uint64_t timeout_secs) {
    std::vector<std::string> commands{std::move(command)};
    auto run = run_commands(std::move(auth), std::move(ip), std::move(commands), timeout_secs);
    co_return co_await std::move(run);
}

}  // namespace shelvix::kobo::ssh
