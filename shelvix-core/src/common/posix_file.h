#pragma once
// The core's file handling on descriptors: the one owner of a descriptor, and
// the loops that read and write through one. Exclusive temporary files are in
// common/temp_file.h.
//
// Opening files that lie in a library we do not control: anyone who can write
// to the library can plant a FIFO, a device or a folder under a book's name: a
// plain open() of a FIFO waits for a writer that never comes. Files are opened
// without blocking and used only when fstat says they are regular files.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/expected.h"

namespace shelvix {

// Owns one file descriptor; closes it when dropped.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes it now, for a writer that must see a failed close (a late write
    // error); false with errno set then. Either way it is closed once only:
    // the descriptor number may already belong to another file afterwards.
    bool close();

private:
    int fd_ = -1;
};

// Why a file could not be opened for reading: an errno value, or
// kNotRegularFile for a FIFO, socket or device (EISDIR for a folder).
inline constexpr int kNotRegularFile = -1;

struct RegularFile {
    FileDescriptor fd;
    std::uint64_t size = 0;
};

// The file opened read-only (symbolic links followed), when it is a regular
// file. Never blocks on what the name turns out to be.
Expected<RegularFile, int> open_regular_file(const std::filesystem::path& path);

// A text for the user: strerror's for an errno value, "not a regular file" for
// kNotRegularFile, "too large" for kFileTooLarge.
std::string open_failure_text(int failure);

// Reads from the descriptor to its end, going on after interrupted and short
// reads: the bytes, the errno of a failed read, or kFileTooLarge once more than
// limit bytes came (kNoSizeLimit: as many as memory holds). size_hint only
// sizes the first buffer.
inline constexpr int kFileTooLarge = -2;
inline constexpr std::uint64_t kNoSizeLimit = UINT64_MAX;
Expected<Bytes, int> read_to_end(int fd, std::uint64_t size_hint, std::uint64_t limit);

// Fills into from the file's bytes at offset (the descriptor's own offset is
// not moved), going on after interrupted and short reads; false on a failed
// read or when the file ends first.
bool read_exactly_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into);

// Writes every byte, going on after interrupted and short writes; false on
// the first failed write (errno tells why).
bool write_all(int fd, std::span<const std::uint8_t> data);

}  // namespace shelvix
