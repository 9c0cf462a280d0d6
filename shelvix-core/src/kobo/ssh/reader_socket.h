#pragma once
// The TCP connection of one run to the reader's port 22. The runner makes it
// itself rather than leaving it to libssh so that it is close-on-exec from
// the moment it exists: a program that the process starts while a run is
// under way never holds the link to the reader.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/expected.h"
#include "kobo/ssh/reader_address.h"

namespace shelvix::kobo::ssh {

// Owns the socket. libssh 0.10 leaves a socket that it was handed open when
// its session is freed: this closes it then (declare it before the session).
class ReaderSocket {
public:
    ReaderSocket() = default;
    ReaderSocket(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}
    ~ReaderSocket();
    ReaderSocket(ReaderSocket&& other) noexcept;
    ReaderSocket& operator=(ReaderSocket&& other) noexcept;
    ReaderSocket(const ReaderSocket&) = delete;
    ReaderSocket& operator=(const ReaderSocket&) = delete;

    int fd() const { return fd_; }

private:
    void close();

    int fd_ = -1;
    // What the socket is, so that a number that was closed elsewhere and
    // given to another file is never closed here.
    dev_t device_ = 0;
    ino_t inode_ = 0;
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
