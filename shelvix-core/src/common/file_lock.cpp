/*
 * Takes the in-process mutex first, then an exclusive flock, blocking on each.
 */
#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace shelvix {

WriterTurn::WriterTurn(std::mutex& in_process, const std::filesystem::path& lock_file)
    : guard_(in_process),
      fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR)) {
    if (!fd_.is_open()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        // A signal interrupted the wait, so ask again.
        if (errno == EINTR) continue;
        // Dropping the descriptor makes across_processes() false.
        fd_ = FileDescriptor();
        return;
    }
}

}  // namespace shelvix
