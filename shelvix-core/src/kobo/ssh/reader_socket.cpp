/*
 * Opens a TCP connection without blocking in connect(), so that the caller's deadline can end the
 * wait. connect_reader_socket builds the socket address from the numeric text, starts the connect,
 * polls until it has ended or time is up, then asks the socket for the result. ReaderSocket takes
 * the descriptor as soon as it exists, so each later failure return closes it.
 */
#include "kobo/ssh/reader_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

namespace shelvix::kobo::ssh {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kSshPort = 22;

std::string system_text(int error) { return std::generic_category().message(error); }

// The time left before the deadline for poll(), or -1 for none.
int poll_limit_ms(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    // Rounded up, so 0.4 ms left gives 1, and 0 means that the deadline has been reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // A passed deadline gives a negative count, which poll would take as no limit, so it is raised
    // to 0.
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

ReaderSocket::~ReaderSocket() { close(); }

// The source is left with -1, so its destructor does not close the descriptor that moved here.
ReaderSocket::ReaderSocket(ReaderSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReaderSocket& ReaderSocket::operator=(ReaderSocket&& other) noexcept {
    // A self-move would otherwise close the socket it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void ReaderSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Expected<ReaderSocket, SocketFailure> connect_reader_socket(const ReaderAddress& address,
                                                            std::optional<Clock::time_point> deadline) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        ::inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(kSshPort);
        length = sizeof *v4;
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
               ::inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(kSshPort);
        length = sizeof *v6;
    } else {
        return fail(SocketFailure{false, "not a numeric address"});
    }

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(SocketFailure{false, system_text(errno)});
    ReaderSocket socket(fd);
    if (storage.ss_family == AF_INET6) {
        // An IPv4-mapped address reaches a reader that listens on IPv4.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0) return socket;
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for below instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) return fail(SocketFailure{false, system_text(errno)});
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, poll_limit_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(SocketFailure{false, system_text(errno)});
        if (ready == 0) {
            // A deadline beyond INT_MAX milliseconds is waited for in several polls, so one that
            // runs out is a time-out only when no time is left.
            if (poll_limit_ms(deadline) > 0) continue;
            return fail(SocketFailure{true, "timed out"});
        }
        break;
    }
    // Poll also wakes up when the connect has failed; SO_ERROR tells the two apart, with 0 for a
    // connection and, say, ECONNREFUSED for a closed port.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return fail(SocketFailure{false, system_text(error)});
    return socket;
}

}  // namespace shelvix::kobo::ssh
