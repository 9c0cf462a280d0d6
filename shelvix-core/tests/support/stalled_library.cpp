/*
 * Ties a stall_fs mount to a library folder by a symbolic link and turns what goes wrong with it
 * into gtest failures. The constructor marks the folder ready only once mount and link both stand,
 * so a test checks that before using it.
 */
#include "stalled_library.h"

#include <gtest/gtest.h>

namespace shelvix::testing {

namespace fs = std::filesystem;

StalledLibrary::StalledLibrary() {
    if (!mount_.ok()) {
        ADD_FAILURE() << "stall_fs: " << mount_.failure();
        return;
    }
    std::error_code error;
    fs::create_directory(dir_, error);
    if (!error) fs::create_symlink(mount_.file(), database(), error);
    if (error) {
        ADD_FAILURE() << "cannot link " << database() << ": " << error.message();
        return;
    }
    ready_ = true;
}

StalledLibrary::~StalledLibrary() {
    // Releasing first lets the reads end as EIO rather than as a dropped connection.
    if (mount_.ok()) mount_.release();
    EXPECT_TRUE(mount_.stop()) << mount_.failure();
}

void StalledLibrary::release() { EXPECT_TRUE(mount_.release()) << mount_.failure(); }

StallFsMount::Status StalledLibrary::status() {
    const auto counts = mount_.status();
    EXPECT_TRUE(counts) << mount_.failure();
    // Minus one is a count no held read can reach, so a test comparing the result still fails
    // instead of throwing on an empty optional.
    return counts.value_or(StallFsMount::Status{-1, -1});
}

void StalledLibrary::wait_for(const std::function<bool(const StallFsMount::Status&)>& done, const char* what) {
    if (mount_.wait_for(done)) return;
    // Asked afresh after the wait, so that the message shows where the counts stuck.
    const auto last = mount_.status();
    ADD_FAILURE() << "stall_fs never saw " << what << "; last "
                  << (last ? "reads=" + std::to_string(last->reads) + " open=" + std::to_string(last->open)
                           : mount_.failure());
}

}  // namespace shelvix::testing
