#pragma once
// A loopback TCP proxy for the tests: listens on 127.0.0.1 at a port the
// kernel picks (or where it is told) and forwards every connection to 127.0.0.1:target, all on a
// thread of its own. Between a client and its server it can play the network
// that goes wrong: a server that stops answering while its sockets stay open
// (stall), one slow to give its first answer, a link that drops (cut), and it
// counts the connections made.
// Plain POSIX sockets and poll, no test framework.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace shelvix::testing {

// Where a proxy listens: by default a free port on 127.0.0.1. A fixed address
// and port stand in for a server that clients find only at its usual port
// (22 on another loopback address, say).
struct ProxyListen {
    std::string ipv4 = "127.0.0.1";
    int port = 0;
};

class TcpProxy {
public:
    // Sees the server's bytes of one connection (numbered from 1, in the
    // order accepted) as they are read, before they go on to the client. Runs
    // on the proxy's thread and must not call back into the proxy.
    using ServerTap = std::function<void(std::size_t connection, std::string_view bytes)>;

    enum class Stall {
        ServerBytes,  // the server's answers are held back; the client's requests still go through
        BothWays,     // nothing is forwarded either way
    };

    explicit TcpProxy(int target_port, ServerTap tap = {}, ProxyListen listen = {});
    // Closes every connection and joins the thread.
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    // Empty while the proxy listens, else why it does not.
    const std::string& failure() const { return failure_; }
    bool ok() const { return failure_.empty(); }

    int port() const { return port_; }
    std::string host() const { return listen_ipv4_ + ":" + std::to_string(port_); }

    // Each returns once the proxy's thread has applied it; they hold for
    // every connection, open or made later, until resume().
    //
    // Stops forwarding (what was read already still goes out). Sockets stay
    // open and new connections are still accepted.
    void stall(Stall what = Stall::ServerBytes);
    // Lets this many more of the servers' bytes through (counted over all
    // connections), then holds back the rest as stall() does.
    void stall_after(std::uint64_t server_bytes);
    // Lets the servers' bytes through at about this rate (over all
    // connections) from now on, as a slow link would.
    void throttle(std::uint64_t server_bytes_per_second);
    // Holds a connection's first answer until this long after its client's
    // first bytes arrived, for every connection whose first bytes come from
    // now on: a server that wakes its disks before it answers.
    void delay_first_answer(std::chrono::milliseconds delay);
    // Back to forwarding everything at once: ends stalls, throttling and
    // held first answers.
    void resume();
    // Resets every open connection: the client gets an RST, the server an
    // ordinary close. Later connections are forwarded as before.
    void cut();

    std::size_t accepted() const;
    std::size_t open_connections() const;
    // Server bytes read so far, over all connections.
    std::uint64_t server_bytes() const;
    // The server's bytes once none have passed for 300 ms (5 s at most): a
    // connection the client let go of may still be logged off after the
    // call that used it returned.
    std::uint64_t settled_server_bytes() const;

private:
    enum class Op { Stall, StallAfter, Throttle, DelayFirstAnswer, Resume, Cut };
    struct Command {
        Op op;
        Stall what = Stall::ServerBytes;
        std::uint64_t amount = 0;
    };
    struct Link;

    void run();
    void send_command(Command command);
    void wake();

    ServerTap tap_;
    std::string failure_;
    int target_port_ = 0;
    std::string listen_ipv4_;
    int port_ = 0;
    int listener_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable applied_cv_;
    std::deque<Command> pending_;
    std::uint64_t requested_ = 0;
    std::uint64_t applied_ = 0;
    bool stopping_ = false;

    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> open_{0};
    std::atomic<std::uint64_t> server_bytes_{0};

    std::thread thread_;
};

}  // namespace shelvix::testing
