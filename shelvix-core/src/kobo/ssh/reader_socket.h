#pragma once
// The TCP connection of one run to the reader's port 22. The runner makes it
// itself rather than leaving it to libssh so that it is close-on-exec from
// the moment it exists: a program that the process starts while a run is
// under way never holds the link to the reader.

#include <chrono>
#include <optional>
#include <string>

#include "common/expected.h"
#include "kobo/ssh/reader_address.h"

namespace shelvix::kobo::ssh {

// Owns the socket. libssh 0.10 never closes a socket it was handed
// (SSH_OPTIONS_FD) on the normal path, so this closes it once the session is
// gone (declare it before the session); but libssh does close it when the
// connection fails under it, and then the runner hands it over, since the
// number may already be another file's.
class ReaderSocket {
public:
    ReaderSocket() = default;
    explicit ReaderSocket(int fd) : fd_(fd) {}
    ~ReaderSocket();
    ReaderSocket(ReaderSocket&& other) noexcept;
    ReaderSocket& operator=(ReaderSocket&& other) noexcept;
    ReaderSocket(const ReaderSocket&) = delete;
    ReaderSocket& operator=(const ReaderSocket&) = delete;

    int fd() const { return fd_; }
    // The socket is no longer this one's to close.
    void hand_over() { fd_ = -1; }

private:
    void close();

    int fd_ = -1;
};

struct SocketFailure {
    bool timed_out = false;
    std::string text;  // the system's words for the failure
};

// A connected, non-blocking socket to port 22 of the address, or why there
// is none. Without a deadline the connect waits as long as the system does.
Expected<ReaderSocket, SocketFailure> connect_reader_socket(
    const ReaderAddress& address, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace shelvix::kobo::ssh
