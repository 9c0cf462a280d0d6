#pragma once
// A running stall_fs: a FUSE file system whose one file, metadata.db, hangs
// every read until release(), as a dead network mount does. Plain C++ with no
// test framework, so the core's and the GUI's tests share it.
//
// Reads blocked on a FUSE file cannot be killed, and a process with such a
// thread cannot exit: so the daemon is always stopped by its pid, which fails
// the reads, and the mount is made sure to be gone. Start it from a thread
// that outlives it: the daemon also stops when that thread ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shelvix::testing {

class StallFsMount {
public:
    // Mounts on mount_point (created when missing, it must be empty) and
    // waits until metadata.db can be seen there.
    explicit StallFsMount(std::filesystem::path mount_point);
    ~StallFsMount();
    StallFsMount(const StallFsMount&) = delete;
    StallFsMount& operator=(const StallFsMount&) = delete;

    // Empty while all went well, else what went wrong first.
    const std::string& failure() const { return failure_; }
    bool ok() const { return failure_.empty(); }

    // The file whose reads hang.
    std::filesystem::path file() const { return mount_point_ / "metadata.db"; }

    struct Status {
        int reads = 0;  // reads held now
        int open = 0;   // handles of the file still open
    };
    // The daemon's counts, or nothing when it does not answer.
    std::optional<Status> status();
    // Polls status() until it satisfies done or the time is up.
    bool wait_for(const std::function<bool(const Status&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Fails every held read and every later one at once; true once the daemon
    // has answered them all.
    bool release();

    // SIGTERM, then SIGKILL if it does not go; the mount is detached if it
    // stayed. True when the daemon stopped by itself with nothing forced. Also
    // done when dropped.
    bool stop();

private:
    std::optional<std::string> ask(const std::string& command);
    void note_failure(const std::string& what);

    std::filesystem::path mount_point_;
    pid_t pid_ = -1;
    int control_ = -1;  // the daemon's standard input and output
    std::string failure_;
};

// Whether something is mounted exactly at path, as this process sees it.
bool is_mount_point(const std::filesystem::path& path);

}  // namespace shelvix::testing
