#pragma once
// A library folder whose metadata.db reads hang until the test lets them go,
// as on a dead network mount: the name is a symbolic link to the file of a
// private stall_fs mount. Replacing the link puts a real database in its place
// while the reads already started stay held.

#include <filesystem>

#include "stall_fs_mount.h"
#include "test_library.h"

namespace shelvix::testing {

class StalledLibrary {
public:
    // Fails the test when the mount does not come up.
    StalledLibrary();
    // Releases the reads and stops the daemon; fails the test when that was not clean.
    ~StalledLibrary();
    StalledLibrary(const StalledLibrary&) = delete;
    StalledLibrary& operator=(const StalledLibrary&) = delete;

    bool ready() const { return ready_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path database() const { return dir_ / "metadata.db"; }

    // Every held and later read fails with EIO; fails the test when the daemon does not confirm.
    void release();
    // The daemon's counts; fails the test when it does not answer.
    StallFsMount::Status status();
    // Fails the test when the counts do not come to satisfy done in time.
    void wait_for(const std::function<bool(const StallFsMount::Status&)>& done, const char* what);

private:
    TempDir root_;
    std::filesystem::path dir_ = root_.path() / "library";
    StallFsMount mount_{root_.path() / "mnt"};
    bool ready_ = false;
};

}  // namespace shelvix::testing
