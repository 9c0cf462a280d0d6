#include "kobo/ssh/command_runner.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "common/utf8.h"
#include "kobo/ssh/exit_marker.h"
#include "kobo/ssh/host_key_record.h"
#include "kobo/ssh/reader_address.h"
#include "kobo/ssh/ssh_login.h"
#include "kobo/sync/progress.h"

namespace shelvix::kobo::ssh {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kConnectMargin = 5;
constexpr std::uint64_t kReadMargin = 10;
// A time allowance beyond this (about 30 years) is taken as this.
constexpr std::uint64_t kLongestAllowance = std::uint64_t{1} << 30;
constexpr std::size_t kWriteSlice = 8 * 1024;
constexpr int kReadWaitMs = 100;

std::uint64_t whole_ms_since(Clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void add_connect_ms(Clock::time_point since) { sync::add_timings({whole_ms_since(since), 0, 0}); }
void add_auth_ms(Clock::time_point since) { sync::add_timings({0, whole_ms_since(since), 0}); }
void add_transfer_ms(Clock::time_point since) { sync::add_timings({0, 0, whole_ms_since(since)}); }

struct SessionDeleter {
    void operator()(ssh_session session) const {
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

// Neither the user's ssh configuration nor libssh's known-hosts files take
// part: the address, port, user and host-key check are the runner's own.
Session new_session(const ReaderAddress& address, long timeout_secs) {
    Session session(ssh_new());
    if (!session) return nullptr;
    bool process_config = false;  // the option takes a pointer
    const int port = 22;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, address.host.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, "root");
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout_secs);
    return session;
}

// Why the reader's host key is not taken, or nothing when it is.
std::optional<std::string> host_key_refusal(ssh_session session, const std::string& ip) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || !key) return "no host key from the reader";
    std::unique_ptr<ssh_key_struct, KeyDeleter> owned(key);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64) return "unreadable host key";
    HostKey presented{ssh_key_type_to_char(ssh_key_type(key)), base64};
    ssh_string_free_char(base64);
    auto checked = check_host_key(ip, presented);
    if (!checked) return std::move(checked).error();
    return std::nullopt;
}

bool write_all(ssh_channel channel, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        const std::string text = line + "\n";
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t size = std::min(kWriteSlice, text.size() - at);
            const int written = ssh_channel_write(channel, text.data() + at, static_cast<std::uint32_t>(size));
            if (written <= 0) return false;
            at += static_cast<std::size_t>(written);
        }
    }
    return true;
}

std::string timed_out_output(const std::string& raw) {
    return std::string(utf8::trim(utf8::sanitize(raw))) + "\n(timed out)";
}

// Reads until the marker, the shell's end, a lost channel or the deadline.
// The bytes are decoded as a whole, so a character split over two messages
// stays one character.
CommandOutput read_to_marker(ssh_channel channel, const std::string& marker, Clock::time_point deadline) {
    std::string raw;
    char buffer[16 * 1024];
    for (;;) {
        const std::string text = utf8::sanitize(raw);
        if (auto end = parse_exit_marker(text, marker)) return {std::move(end->output), end->code};
        const auto now = Clock::now();
        if (now >= deadline) return {timed_out_output(raw), kTimedOut};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int wait = static_cast<int>(std::clamp<long long>(left, 1, kReadWaitMs));
        const int got = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, wait);
        if (got > 0) {
            raw.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == SSH_ERROR) return fail_with("ssh connection lost before the output ended");
        // Standard error is never collected.
        while (ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 1) > 0) {
        }
        if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) {
            // The shell ended before the marker (an "exit" in the commands).
            const int status = ssh_channel_get_exit_status(channel);
            if (status >= 0) return {normalised_output(text), status};
            return fail_with("ssh channel closed before the output ended");
        }
    }
}

CommandOutput run_on_this_thread(const SshAuth& auth, const std::string& ip,
                                 const std::vector<std::string>& commands, std::uint64_t timeout_secs) {
    const auto start = Clock::now();
    const auto address = parse_reader_address(ip);
    if (!address) return fail_with("bad kobo ip: " + ip);
    const std::uint64_t allowance = std::min(timeout_secs, kLongestAllowance);

    Session session = new_session(*address, static_cast<long>(allowance + kConnectMargin));
    if (!session) return fail_with("ssh connect failed: no session");
    if (ssh_connect(session.get()) != SSH_OK) {
        const std::string error = ssh_get_error(session.get());
        if (Clock::now() - start >= std::chrono::seconds(allowance + kConnectMargin)) {
            return fail_with("ssh connect timed out");
        }
        return fail_with("ssh connect failed: " + error);
    }
    if (auto refused = host_key_refusal(session.get(), ip)) return fail_with("ssh connect failed: " + *refused);
    add_connect_ms(start);

    const auto connected = Clock::now();
    const LoginOutcome login = log_in(session.get(), ip, auth, std::chrono::seconds(allowance + kConnectMargin));
    add_auth_ms(connected);
    if (login.kind == LoginOutcome::Kind::ConnectionLost) return fail_with("ssh connection lost during the login");
    if (login.kind == LoginOutcome::Kind::TimedOut) return fail_with("ssh login timed out: the reader stopped answering");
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
    std::vector<std::string> lines = commands;
    lines.push_back(marker_line(marker));
    if (!write_all(channel.get(), lines)) return fail_with("ssh write failed");
    const auto deadline = Clock::now() + std::chrono::seconds(allowance + kReadMargin);
    return read_to_marker(channel.get(), marker, deadline);
}

}  // namespace

Task<CommandOutput> run_commands(SshAuth auth, std::string ip, std::vector<std::string> commands,
                                 std::uint64_t timeout_secs) {
    // libssh blocks: the run has a thread of its own, and a caller that gives
    // up on it leaves it to end at its own limits.
    auto run = run_blocking([auth = std::move(auth), ip = std::move(ip), commands = std::move(commands),
                             timeout_secs] { return run_on_this_thread(auth, ip, commands, timeout_secs); });
    co_return co_await std::move(run);
}

Task<CommandOutput> run_command(SshAuth auth, std::string ip, std::string command, std::uint64_t timeout_secs) {
    std::vector<std::string> commands{std::move(command)};
    auto run = run_commands(std::move(auth), std::move(ip), std::move(commands), timeout_secs);
    co_return co_await std::move(run);
}

}  // namespace shelvix::kobo::ssh
