/*
 * Drives the descriptor owner and the read and write helpers against real kernel objects: device
 * files, a temporary file and local socket pairs. The two stream tests give one socket end to a
 * helper thread while a timer signal keeps breaking into the testing thread's own calls. Closing
 * one end is what lets the other side finish, so these tests close, then join, then check the
 * bytes. A shared count of signals shows that the interruptions really took place.
 */
#include "common/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "test_library.h"

namespace shelvix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Asks the kernel rather than the owner: F_GETFD fails on a number that is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 and byte 256 is 1, so data
// shifted by 256 bytes does not match.
Bytes sample(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Global because a signal handler cannot capture anything, and atomic because it changes in the
// middle of other code.
std::atomic<int> interruptions{0};

// While it lives, a timer signal without SA_RESTART interrupts this thread's
// blocking reads and writes every 100 µs: they return early, with EINTR or
// with only part of the bytes. Threads started meanwhile with
// start_uninterrupted are spared.
class Interruptions {
public:
    // The handler goes in before the timer starts, since an unhandled SIGALRM ends the process.
    // The zeroed sa_flags are what leave SA_RESTART out.
    Interruptions() {
        interruptions = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { ++interruptions; };
        sigaction(SIGALRM, &action, &old_action_);
        const itimerval every{{0, 100}, {0, 100}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    // The reverse order: the timer is disarmed by its zero value first, so that no later tick
    // meets the restored action.
    ~Interruptions() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_action_, nullptr);
    }

    template <class Work>
    static std::thread start_uninterrupted(Work work) {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigset_t old;
        // The timer's signal goes to the process, and any thread that does not block it may get
        // it. Blocking it before the thread exists leaves no moment in which the helper could take
        // it.
        pthread_sigmask(SIG_BLOCK, &alarm, &old);  // the new thread inherits the mask
        std::thread thread(std::move(work));
        // Back to the old mask, or the calling thread would not be interrupted either.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return thread;
    }

private:
    struct sigaction old_action_ {};
};

// The two ends of a local stream socket: writes to a reader that is gone fail
// with EPIPE rather than raising SIGPIPE.
struct SocketPair {
    FileDescriptor ours;
    FileDescriptor peer;
};

SocketPair socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

TEST(FileDescriptor, ClosesItsOwnDescriptorOnceAndNoOtherFile) {
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    int reused = -1;
    {
        FileDescriptor first(raw);
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.is_open());
        EXPECT_EQ(second.get(), raw);
        EXPECT_TRUE(second.close());
        EXPECT_FALSE(second.is_open());
        EXPECT_FALSE(is_open(raw));
        // The lowest free number comes back with the next open: neither the
        // closed owner nor the moved-from one may close that file.
        reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(reused, raw);
        EXPECT_TRUE(second.close());  // nothing left to close
    }
    EXPECT_TRUE(is_open(reused));

    // The descriptor opened in the block above has had no owner so far; from here the assignment
    // below must close it.
    FileDescriptor kept(reused);
    FileDescriptor other(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int other_raw = other.get();
    kept = std::move(other);  // the descriptor it held is closed, the new one kept
    EXPECT_FALSE(is_open(reused));
    EXPECT_EQ(kept.get(), other_raw);
    EXPECT_TRUE(is_open(other_raw));

    FileDescriptor never_ours(reused);  // a number nobody holds any more
    errno = 0;
    EXPECT_FALSE(never_ours.close());
    EXPECT_EQ(errno, EBADF);
}

TEST(ReadToEnd, ReadsWhatComesInPiecesUpToTheLimit) {
    struct Case {
        const char* what;
        std::size_t size;
        std::uint64_t hint;
        std::uint64_t limit;
        bool too_large;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 10, false},
        {"more than the hint (a file that grew)", 5000, 10, 1 << 20, false},
        {"less than the hint (a file that shrank)", 10, 5000, 1 << 20, false},
        {"exactly the limit", 4096, 4096, 4096, false},
        {"exactly the limit without a hint", 4096, 0, 4096, false},
        {"one byte past the limit", 4097, 4096, 4096, true},
        {"far past the limit", 100000, 0, 1000, true},
        {"no limit", 300000, 0, kNoSizeLimit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ends = socket_pair();
        const Bytes sent = sample(c.size);
        Interruptions interrupted;
        // The thread's closure owns the peer, so the socket closes when the thread ends. That is
        // the end of file read_to_end waits for.
        std::thread writer = Interruptions::start_uninterrupted([&sent, peer = std::move(ends.peer)] {
            // A sample of 4097 bytes goes out as four pieces of 997 and one of 109, so single
            // reads come back short.
            for (std::size_t at = 0; at < sent.size(); at += 997) {
                const std::size_t piece = std::min<std::size_t>(997, sent.size() - at);
                if (::send(peer.get(), sent.data() + at, piece, MSG_NOSIGNAL) < 0) return;  // the reader gave up
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const auto read = read_to_end(ends.ours.get(), c.hint, c.limit);
        ends.ours = FileDescriptor();  // a writer still sending gets EPIPE and ends
        writer.join();
        // Checked only after the join: a failed ASSERT returns from the test, and destroying a
        // thread that is still joinable terminates the process.
        if (c.too_large) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), kFileTooLarge);
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_TRUE(*read == sent);  // no dump of the bytes on failure
        }
    }
    // Each round's Interruptions sets the count back to 0, so this sees the last case alone. Its
    // 300000 bytes take 301 pieces with 200 µs pauses, at least 60 ms, against a tick every 100
    // µs.
    EXPECT_GT(interruptions, 0) << "no read was interrupted: the test proves nothing";
}

TEST(ReadToEnd, GivesTheErrnoOfAFailedRead) {
    // Reading a descriptor opened for writing only fails with EBADF, whatever is behind it.
    const FileDescriptor write_only(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const auto read = read_to_end(write_only.get(), 0, 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), EBADF);
}

TEST(WriteAll, WritesEveryByteThroughInterruptedAndShortWrites) {
    auto ends = socket_pair();
    // 4 MiB against a reader that takes at most 4096 bytes at a time and then pauses: the socket
    // buffer fills and the writes have to block, where the signal can cut them short.
    const Bytes sent = sample(4 << 20);
    Bytes received;
    Interruptions interrupted;
    std::thread reader = Interruptions::start_uninterrupted([&received, peer = std::move(ends.peer)] {
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::read(peer.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            received.insert(received.end(), buffer, buffer + n);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    EXPECT_TRUE(write_all(ends.ours.get(), sent));
    // Gives the reader its end of file; joining before this would wait forever.
    ends.ours = FileDescriptor();
    reader.join();
    // The reader fills this vector without a lock, so it may be looked at only after the join.
    EXPECT_TRUE(received == sent);
    EXPECT_GT(interruptions, 0) << "no write was interrupted: the test proves nothing";
}

TEST(WriteAll, StopsAtTheFirstFailedWriteWithItsErrno) {
    // On this device every write of data fails with ENOSPC, as on a full disk.
    const FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.is_open());
    errno = 0;
    EXPECT_FALSE(write_all(full.get(), sample(10)));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(write_all(full.get(), {}));  // nothing to write is no failure
}

TEST(ReadExactlyAt, FillsTheBufferOrFailsWhenTheFileEndsFirst) {
    TempDir dir;
    const fs::path path = dir.path() / "digits";
    std::ofstream(path, std::ios::binary) << "0123456789";
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.is_open());
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        std::optional<std::string> expected;
    };
    // Reading nothing at the very end (10, 0) succeeds, while 6 bytes from offset 5 fail because
    // only 5 are left.
    const Case cases[] = {
        {0, 10, "0123456789"}, {3, 4, "3456"},        {9, 1, "9"},          {10, 0, ""},
        {5, 6, std::nullopt},  {10, 1, std::nullopt}, {20, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // The filler is no digit, so bytes that were not written cannot pass for file content.
        Bytes into(c.length, '?');
        const bool filled = read_exactly_at(fd.get(), c.offset, into);
        EXPECT_EQ(filled, c.expected.has_value()) << c.offset << "+" << c.length;
        if (filled && c.expected) {
            EXPECT_EQ(std::string(into.begin(), into.end()), *c.expected);
        }
    }
    // The descriptor's own offset stays where it was.
    char first = 0;
    EXPECT_EQ(::read(fd.get(), &first, 1), 1);
    EXPECT_EQ(first, '0');
}

}  // namespace
}  // namespace shelvix
