#include "common/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace shelvix {

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() {
    const int fd = release();
    // Linux frees the number even when close fails (EINTR included): trying
    // again could close a file another thread has opened meanwhile.
    return fd < 0 || ::close(fd) == 0;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

Expected<RegularFile, int> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK makes the open of a FIFO return at once; O_NOCTTY keeps a
    // terminal planted under a book's name from becoming ours.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.is_open()) return fail(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(errno);
    if (S_ISDIR(info.st_mode)) return fail(EISDIR);
    if (!S_ISREG(info.st_mode)) return fail(kNotRegularFile);
    // Reads of a regular file never wait on O_NONBLOCK, but clear it anyway:
    // the descriptor may be handed to code that expects plain blocking reads.
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

std::string open_failure_text(int failure) {
    if (failure == kNotRegularFile) return "not a regular file";
    if (failure == kFileTooLarge) return "too large";
    return std::error_code(failure, std::generic_category()).message();
}

Expected<Bytes, int> read_to_end(int fd, std::uint64_t size_hint, std::uint64_t limit) {
    // No buffer gets that large; the cap keeps limit + 1 from wrapping around.
    limit = std::min<std::uint64_t>(limit, PTRDIFF_MAX - 1);
    // The size is only a hint: the file may grow or shrink while it is read.
    Bytes bytes(static_cast<std::size_t>(std::min(size_hint, limit)) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit) return fail(kFileTooLarge);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, limit + 1)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return fail(kFileTooLarge);
    bytes.resize(filled);
    return bytes;
}

bool read_exactly_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::span<const std::uint8_t> data) {
    // One write of a whole database into a new file cost several times the
    // CPU of the same bytes in pieces of this size.
    constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
    std::size_t written = 0;
    while (written < data.size()) {
        const std::size_t piece = std::min(data.size() - written, kMaxPiece);
        const ssize_t n = ::write(fd, data.data() + written, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace shelvix
