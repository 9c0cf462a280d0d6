#pragma once
// Writers of one state file taking turns, in this process (a mutex: flock is
// per open file, and each writer opens its own) and across processes (flock on
// a lock file beside the state file).

#include <filesystem>
#include <mutex>

#include "common/posix_file.h"

namespace shelvix {

class WriterTurn {
public:
    // Waits for the turn. The lock file is made when missing.
    WriterTurn(std::mutex& in_process, const std::filesystem::path& lock_file);
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

    // False when the lock file could not be made or locked: then only the
    // writers of this process wait for each other.
    bool across_processes() const { return fd_.is_open(); }

private:
    std::lock_guard<std::mutex> guard_;
    FileDescriptor fd_;  // closing it releases the lock
};

}  // namespace shelvix
