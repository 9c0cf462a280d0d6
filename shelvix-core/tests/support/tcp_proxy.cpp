/*
 * Forwards TCP connections on one thread that polls the listener, a wake-up pipe and both sockets
 * of every link. Control calls from other threads queue a command, write to the pipe and wait
 * until the thread has applied it, so the forwarding state needs no lock of its own. Bytes go from
 * a socket into the link's buffer for that direction and out to the other socket, with the limits
 * applied where server bytes are read. Counters read from outside are atomics.
 */
#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace shelvix::testing {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// Also a marker: an allowance of this value is never counted down, so unlimited forwarding does
// not use it up.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Closing with a zero linger sends an RST instead of a FIN: the peer's next
// call fails at once, as on a link that broke.
void close_with_reset(int fd) {
    if (fd < 0) return;
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// A connected socket to the target, non-blocking; -1 when refused. The
// connect itself blocks: on the loopback it answers at once.
int connect_target(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopback(port);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || !set_nonblocking(fd)) {
        ::close(fd);
        return -1;
    }
    // Without this small pieces could wait for earlier ones to be acknowledged, adding delays that
    // no test asked for.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Errors that only mean "try again later": the link lives on and the next poll decides. Any other
// error resets it.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// One accepted connection and its own connection to the target. Each
// direction holds at most one buffer of bytes read but not yet written, and
// is read again only once that is gone, so a stalled reader holds back its
// writer too.
struct TcpProxy::Link {
    struct Flow {
        std::vector<char> buffer = std::vector<char>(kBufferBytes);
        // The unsent bytes are those from offset up to offset + length. A length of 0 means the
        // buffer is free and may be filled again.
        std::size_t offset = 0;
        std::size_t length = 0;
        bool eof = false;   // the source sent its FIN
        bool shut = false;  // ...and the FIN was passed on
    };

    std::size_t id = 0;
    int client = -1;
    int server = -1;
    Flow up;    // client to server
    Flow down;  // server to client
    bool broken = false;
    bool asked = false;  // the client has sent bytes
    std::optional<std::chrono::steady_clock::time_point> answer_at;  // its server is not read before

    ~Link() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
    void reset() {
        close_with_reset(client);
        close_with_reset(server);
        // Marked as gone so that the destructor does not close the same numbers again; by then
        // they may belong to other descriptors.
        client = server = -1;
    }
    void cut() {
        close_with_reset(client);
        ::close(server);
        client = server = -1;
    }
    // A link ends on an error, or once the FIN of each side has been passed on; with only one side
    // shut, the other direction keeps flowing.
    bool done() const { return broken || (up.shut && down.shut); }
};

// A step that fails records its reason and returns before the thread starts. Commands then return
// at once, and the destructor closes whatever was opened so far.
TcpProxy::TcpProxy(int target_port, ServerTap tap, ProxyListen listen)
    : tap_(std::move(tap)), target_port_(target_port), listen_ipv4_(listen.ipv4) {
    int pipe_fds[2];
    // Non-blocking at both ends: the loop that empties the pipe stops when nothing is left, and a
    // wake-up never blocks on a full one.
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        failure_ = errno_text("pipe");
        return;
    }
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) {
        failure_ = errno_text("socket");
        return;
    }
    // Port 0: the kernel hands out one that nothing uses.
    sockaddr_in address = loopback(listen.port);
    if (::inet_pton(AF_INET, listen.ipv4.c_str(), &address.sin_addr) != 1) {
        failure_ = "not an IPv4 address: " + listen.ipv4;
        return;
    }
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failure_ = errno_text("bind");
        return;
    }
    if (::listen(listener_, 64) != 0) {
        failure_ = errno_text("listen");
        return;
    }
    // Reads back the address really bound, since a requested port of 0 has been replaced by the
    // kernel's choice.
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        failure_ = errno_text("getsockname");
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the pipe without a lock.
    thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake-up, so the thread finds it when the poll returns. The
// descriptors are closed only after the join, as the thread polls them until then.
TcpProxy::~TcpProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    applied_cv_.notify_all();
    if (listener_ >= 0) ::close(listener_);
    if (wake_read_ >= 0) ::close(wake_read_);
    if (wake_write_ >= 0) ::close(wake_write_);
}

void TcpProxy::stall(Stall what) { send_command({Op::Stall, what, 0}); }
void TcpProxy::stall_after(std::uint64_t server_bytes) {
    send_command({Op::StallAfter, Stall::ServerBytes, server_bytes});
}
void TcpProxy::throttle(std::uint64_t server_bytes_per_second) {
    send_command({Op::Throttle, Stall::ServerBytes, server_bytes_per_second});
}
void TcpProxy::delay_first_answer(std::chrono::milliseconds delay) {
    send_command({Op::DelayFirstAnswer, Stall::ServerBytes, static_cast<std::uint64_t>(delay.count())});
}
void TcpProxy::resume() { send_command({Op::Resume}); }
void TcpProxy::cut() { send_command({Op::Cut}); }

std::size_t TcpProxy::accepted() const { return accepted_.load(); }
std::size_t TcpProxy::open_connections() const { return open_.load(); }
std::uint64_t TcpProxy::server_bytes() const { return server_bytes_.load(); }

std::uint64_t TcpProxy::settled_server_bytes() const {
    std::uint64_t seen = server_bytes();
    // Three quiet rounds of 100 ms in a row end the wait, and any new byte starts the count again:
    // bytes seen in round 2 put the earliest return after round 5, at 500 ms. After 50 rounds the
    // latest count is returned even if bytes still flow.
    for (int quiet = 0, round = 0; quiet < 3 && round < 50; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::uint64_t now = server_bytes();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    return seen;
}

// Queueing and numbering happen under one lock, so tickets follow the queue's order. With 4
// commands requested so far, this one gets ticket 5 and waits until applied_ reaches 5. The wait
// lets go of the mutex, which the proxy's thread needs to take the command; called on that thread
// itself, it would wait for its own work.
void TcpProxy::send_command(Command command) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    pending_.push_back(command);
    const std::uint64_t ticket = ++requested_;
    wake();
    applied_cv_.wait(lock, [&] { return applied_ >= ticket || stopping_; });
}

void TcpProxy::wake() {
    if (wake_write_ < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
}

// Each round applies the queued commands, works out how long to sleep, polls, moves bytes, drops
// finished links and then accepts new ones. The limits and the links are locals of this thread.
void TcpProxy::run() {
    std::vector<std::unique_ptr<Link>> links;
    std::uint64_t allowance = kNoLimit;  // server bytes still let through
    std::uint64_t rate = 0;              // server bytes per second; 0: no limit
    double tokens = 0;                   // bytes the rate allows now
    auto refilled = std::chrono::steady_clock::now();
    bool client_held = false;
    std::chrono::milliseconds first_answer_delay{0};
    std::size_t next_id = 1;
    std::vector<pollfd> polled;

    for (;;) {
        std::deque<Command> commands;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Taken out in one go, so the mutex is free while the commands are carried out.
            commands.swap(pending_);
        }
        for (const Command& command : commands) {
            switch (command.op) {
                case Op::Stall:
                    allowance = 0;
                    client_held = command.what == Stall::BothWays;
                    break;
                case Op::StallAfter:
                    allowance = command.amount;
                    // Lifts the client side of an earlier stall in both directions, so that
                    // requests flow again.
                    client_held = false;
                    break;
                case Op::Throttle:
                    rate = command.amount;
                    // Starts with nothing saved up, so the rate holds from the first byte on.
                    tokens = 0;
                    refilled = std::chrono::steady_clock::now();
                    break;
                case Op::DelayFirstAnswer:
                    first_answer_delay = std::chrono::milliseconds(command.amount);
                    break;
                case Op::Resume:
                    allowance = kNoLimit;
                    rate = 0;
                    client_held = false;
                    first_answer_delay = std::chrono::milliseconds(0);
                    // Links already waiting keep their own due time, so clearing the delay alone
                    // would leave them held.
                    for (auto& link : links) link->answer_at.reset();
                    break;
                case Op::Cut:
                    for (auto& link : links) link->cut();
                    links.clear();
                    break;
            }
        }
        if (!commands.empty()) {
            // Stored before the commands count as applied: a caller back from cut() already sees
            // the closed connections gone from open_connections().
            open_.store(links.size());
            {
                std::lock_guard lock(mutex_);
                applied_ += commands.size();
            }
            applied_cv_.notify_all();
        }

        // Throttled, the bytes go in runs of 25 to 50 ms worth: the rate holds
        // over short spans too, without a wake-up for every few bytes.
        int timeout_ms = -1;
        bool rate_allows = true;
        if (rate > 0) {
            const auto now = std::chrono::steady_clock::now();
            // At 100000 bytes per second, burst is 5000 and run 2500. With no tokens left the poll
            // sleeps 2500 * 1000 / 100000 + 1 = 26 ms. The floors of one byte serve very slow
            // rates: at 10 per second, a twentieth would be half a byte and nothing could ever
            // pass.
            const double burst = std::max(1.0, static_cast<double>(rate) / 20);
            tokens = std::min(burst, tokens + std::chrono::duration<double>(now - refilled).count() * rate);
            refilled = now;
            const double run = std::max(1.0, burst / 2);
            rate_allows = tokens >= run;
            if (!rate_allows) timeout_ms = static_cast<int>((run - tokens) * 1000 / rate) + 1;
        }
        // Too few tokens look like a stall for this one round: servers are not polled for reading
        // until the timeout has refilled them.
        const std::uint64_t let_through = rate_allows ? allowance : 0;

        // A first answer held back wakes the poll when it is due.
        const auto now = std::chrono::steady_clock::now();
        for (const auto& link : links) {
            if (!link->answer_at) continue;
            if (*link->answer_at <= now) {
                link->answer_at.reset();
                continue;
            }
            // Rounded up, since 0.4 ms cut down to 0 would make the poll return at once, over and
            // over, until the time came.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*link->answer_at - now).count();
            const int due = static_cast<int>(std::min<std::int64_t>(wait, std::numeric_limits<int>::max()));
            timeout_ms = timeout_ms < 0 ? due : std::min(timeout_ms, due);
        }

        // A socket that is neither read nor written is left out of the poll:
        // a hung-up peer would otherwise wake it over and over.
        polled.assign(2, pollfd{});
        polled[0] = {wake_read_, POLLIN, 0};
        polled[1] = {listener_, POLLIN, 0};
        for (const auto& link : links) {
            short client_events = 0;
            short server_events = 0;
            if (!client_held && !link->up.eof && link->up.length == 0) client_events |= POLLIN;
            if (link->down.length > 0) client_events |= POLLOUT;
            if (let_through > 0 && !link->answer_at && !link->down.eof && link->down.length == 0) {
                server_events |= POLLIN;
            }
            if (link->up.length > 0) server_events |= POLLOUT;
            // poll skips an entry with a negative descriptor. It still takes its place, which
            // keeps the positions in step with the links.
            polled.push_back({client_events ? link->client : -1, client_events, 0});
            polled.push_back({server_events ? link->server : -1, server_events, 0});
        }
        if (::poll(polled.data(), polled.size(), timeout_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }

        if (polled[0].revents) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
        }

        // The links are unchanged since the poll list was built, so the indexes match. That is why
        // finished links are erased only after this loop and new ones accepted later still.
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link& link = *links[i];
            const pollfd& client = polled[2 + 2 * i];
            const pollfd& server = polled[3 + 2 * i];

            // Reads one buffer into the flow; false on a socket error.
            auto fill = [&](int fd, Link::Flow& flow, bool from_server) {
                std::size_t room = flow.buffer.size();
                if (from_server) {
                    // Worked out again for each link, as others may have used up the limit in this
                    // same round. With an allowance of 100, a first link that reads 80 leaves 20
                    // for the second and 0 for a third. That third must not call recv: with no
                    // room it would return 0, which reads as the end of the stream.
                    const std::uint64_t allowed =
                        rate > 0 ? std::min(allowance, static_cast<std::uint64_t>(tokens)) : allowance;
                    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, allowed));
                    if (room == 0) return true;
                }
                const ssize_t got = ::recv(fd, flow.buffer.data(), room, MSG_DONTWAIT);
                if (got < 0) return would_block(errno);
                if (got == 0) {
                    flow.eof = true;
                    return true;
                }
                flow.offset = 0;
                flow.length = static_cast<std::size_t>(got);
                // Only the client's first bytes start the delay, so a link that has already asked
                // is not held by a delay set later.
                if (!from_server && !link.asked) {
                    link.asked = true;
                    if (first_answer_delay.count() > 0) {
                        link.answer_at = std::chrono::steady_clock::now() + first_answer_delay;
                    }
                }
                if (from_server) {
                    if (allowance != kNoLimit) allowance -= flow.length;
                    if (rate > 0) tokens -= static_cast<double>(flow.length);
                    server_bytes_ += flow.length;
                    // The view points into the flow's buffer, which the next read overwrites, so a
                    // tap that keeps the bytes has to copy them.
                    if (tap_) tap_(link.id, std::string_view(flow.buffer.data(), flow.length));
                }
                return true;
            };
            auto drain = [&](int fd, Link::Flow& flow) {
                // A short send moves the offset on, and the rest goes when the socket can take
                // more. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a
                // SIGPIPE, which by default ends the process.
                const ssize_t sent =
                    ::send(fd, flow.buffer.data() + flow.offset, flow.length, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0) return would_block(errno);
                flow.offset += static_cast<std::size_t>(sent);
                flow.length -= static_cast<std::size_t>(sent);
                return true;
            };

            bool fine = true;
            // poll reports hang-ups and errors even when not asked for. Testing the requested
            // events as well keeps a held-back socket unread, while any result on a wanted one
            // leads to recv, which tells data, end and error apart.
            if ((client.events & POLLIN) && client.revents) fine = fill(link.client, link.up, false) && fine;
            if ((server.events & POLLIN) && server.revents) fine = fill(link.server, link.down, true) && fine;
            // Written at once, without waiting for the next poll; a full
            // socket just takes nothing.
            if (fine && link.down.length > 0) fine = drain(link.client, link.down);
            if (fine && link.up.length > 0) fine = drain(link.server, link.up);
            // One side's FIN, once its bytes are out, goes on to the other.
            if (fine && link.up.eof && link.up.length == 0 && !link.up.shut) {
                ::shutdown(link.server, SHUT_WR);
                link.up.shut = true;
            }
            if (fine && link.down.eof && link.down.length == 0 && !link.down.shut) {
                ::shutdown(link.client, SHUT_WR);
                link.down.shut = true;
            }
            if (!fine) {
                link.reset();
                link.broken = true;
            }
        }
        std::erase_if(links, [](const std::unique_ptr<Link>& link) { return link->done(); });

        if (polled[1].revents) {
            for (;;) {
                // Takes all waiting connections; the listener is non-blocking, so the loop ends
                // when none is left.
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client < 0) break;
                // Counted before the target is tried, so a connection the target refuses is
                // included. It gets no number, though: the next link formed takes that id.
                ++accepted_;
                const int server = connect_target(target_port_);
                if (server < 0) {
                    close_with_reset(client);
                    continue;
                }
                const int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                auto link = std::make_unique<Link>();
                link->id = next_id++;
                link->client = client;
                link->server = server;
                links.push_back(std::move(link));
            }
        }
        open_.store(links.size());
    }

    // Clients and servers both get a reset on the way out, with unsent bytes dropped.
    for (auto& link : links) link->reset();
    links.clear();
    open_.store(0);
}

}  // namespace shelvix::testing
