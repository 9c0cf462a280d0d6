/*
 * Checks that files are created only under names nobody holds yet, and that the id of the creating
 * process can be read back from such a name. create_exclusive_file asks a callback for one name
 * after another until one is free; create_exclusive_temp_file makes up its names from a prefix,
 * the process id, further numbers and an optional suffix. temp_file_pid parses that form, so the
 * last test feeds it freshly made names before turning to hand-written ones. Each test works in a
 * TempDir of its own, and results carry either a path with an open descriptor or an errno value.
 */
#include "common/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "test_library.h"

namespace shelvix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;

// Whatever stands under a name already must stay as it is, and the file must
// be made under the next name instead.
TEST(CreateExclusiveFile, NeverOpensWhatAlreadyStandsUnderTheName) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    std::ofstream(outside) << "theirs";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& at) { std::ofstream(at) << "theirs"; }},
        {"a link to a file", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
        {"a link to nothing yet", [&](const fs::path& at) { fs::create_symlink(dir.path() / "not-yet", at); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rounds share one folder, so the names carry the round's number; the increment waits
        // for the second name to give both the same one.
        const std::string taken = "taken-" + std::to_string(round);
        const std::string free = "free-" + std::to_string(round++);
        c.plant(dir.path() / taken);
        // symlink_status does not follow links, so a planted link is compared as a link and not as
        // whatever it points to.
        const auto before = fs::symlink_status(dir.path() / taken).type();
        std::vector<std::string> names = {taken, free};
        std::size_t next = 0;
        // The callback has two names to give: at() would throw on a third request, so the second
        // name has to succeed.
        auto created = create_exclusive_file(dir.path(), [&] { return names.at(next++); });
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(created->path, dir.path() / free);
        // Writing through the descriptor and reading back by path shows that both belong to the
        // same new file.
        ASSERT_EQ(::write(created->fd.get(), "ours", 4), 4);
        EXPECT_EQ(read_text(dir.path() / free), "ours");
        EXPECT_EQ(fs::symlink_status(dir.path() / taken).type(), before);
        EXPECT_EQ(read_text(outside), "theirs");
        // Creating without O_EXCL would follow the dangling link and bring its target into being,
        // so the target must still be missing.
        EXPECT_FALSE(fs::exists(dir.path() / "not-yet"));
    }
}

TEST(CreateExclusiveFile, GivesUpAfterAFewNamesInUseAndAtOnceOnOtherFailures) {
    TempDir dir;
    std::ofstream(dir.path() / "taken") << "theirs";
    int calls = 0;
    const auto always_taken = [&] {
        ++calls;
        return std::string("taken");
    };
    auto in_use = create_exclusive_file(dir.path(), always_taken);
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error(), EEXIST);
    // More than one call shows that a name in use is retried; the upper bound shows that the
    // retries end even if no name ever comes free.
    EXPECT_GT(calls, 1);
    EXPECT_LE(calls, 16);

    // The callback counts into this variable by reference, so it must start again from zero for
    // the second part.
    calls = 0;
    // Another name cannot help when the folder itself is missing, so ENOENT has to come back after
    // a single call.
    auto no_folder = create_exclusive_file(dir.path() / "missing", always_taken);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), ENOENT);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read_text(dir.path() / "taken"), "theirs");
}

TEST(CreateExclusiveTempFile, MakesAWriteOnlyOwnerOnlyFileUnderANameOfThisProcess) {
    TempDir dir;
    const mode_t old_mask = ::umask(0);  // the mode must not rely on the caller's mask
    // The old mask goes back before the first ASSERT: a failed one returns from the test and would
    // leave the whole process with a mask of 0.
    auto created = create_exclusive_temp_file(dir.path(), "shelvix-meta-", ".db");
    ::umask(old_mask);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->path.parent_path(), dir.path());
    const std::string name = created->path.filename().string();
    EXPECT_TRUE(name.starts_with("shelvix-meta-" + std::to_string(::getpid()) + "-")) << name;
    EXPECT_TRUE(name.ends_with(".db")) << name;

    struct stat info {};
    ASSERT_EQ(::fstat(created->fd.get(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // 07777 takes in the set-id and sticky bits too, so none of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(::fcntl(created->fd.get(), F_GETFD) & FD_CLOEXEC);
    // F_GETFL returns other status flags as well; O_ACCMODE leaves just the access mode to
    // compare.
    EXPECT_EQ(::fcntl(created->fd.get(), F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST(CreateExclusiveTempFile, ConcurrentCallersGetFilesOfTheirOwn) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    // The outer vector has its full size before the threads start and each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<fs::path>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto created = create_exclusive_temp_file(dir.path(), "tmp-");
                if (created) made[t].push_back(created->path);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // A path handed out twice collapses in the set, and a failed creation was never recorded, so
    // either one brings the count below 8 * 50 = 400.
    std::set<fs::path> distinct;
    for (const auto& paths : made) distinct.insert(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
}

// The sweep of leftovers reads the writer's pid back from a name: only from
// a name of the form the writer makes, since everything else may be anyone's.
TEST(TempFilePid, ReadsThePidOnlyFromNamesOfTheWritersForm) {
    TempDir dir;
    auto made = create_exclusive_temp_file(dir.path(), "tmp-kobo-index-");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(temp_file_pid(made->path.filename().string(), "tmp-kobo-index-"), ::getpid());
    auto with_suffix = create_exclusive_temp_file(dir.path(), "shelvix-meta-", ".db");
    ASSERT_TRUE(with_suffix) << with_suffix.error();
    EXPECT_EQ(temp_file_pid(with_suffix->path.filename().string(), "shelvix-meta-", ".db"), ::getpid());

    struct Case {
        const char* name;
        const char* prefix;
        const char* suffix;
        std::optional<pid_t> pid;
    };
    // An accepted name is prefix, pid, two more numbers and suffix, with nothing before, between
    // or after. The numbers are plain decimals without sign or leading zero, so 04242 and 00 are
    // refused while a single 0 passes in the last two fields. The last field ends at 999999999,
    // the pid must not be 0, and 99999999999 is refused because it does not fit a 32-bit pid_t.
    const Case cases[] = {
        {"tmp-4242-0-0", "tmp-", "", 4242},
        {"tmp-4242-18446744073709551615-999999999", "tmp-", "", 4242},
        {"shelvix-meta-7-1-2.db", "shelvix-meta-", ".db", 7},
        {"tmp-hostkeys-7-1-2", "tmp-", "", std::nullopt},  // another writer's prefix
        {"tmp-4242-0", "tmp-", "", std::nullopt},
        {"tmp-4242-0-0-0", "tmp-", "", std::nullopt},
        {"tmp-4242--0", "tmp-", "", std::nullopt},
        {"tmp--0-0", "tmp-", "", std::nullopt},
        {"tmp-04242-0-0", "tmp-", "", std::nullopt},
        {"tmp-4242-00-0", "tmp-", "", std::nullopt},
        {"tmp-4242-0-1000000000", "tmp-", "", std::nullopt},
        {"tmp-0-0-0", "tmp-", "", std::nullopt},
        {"tmp-99999999999-0-0", "tmp-", "", std::nullopt},
        {"tmp-+42-0-0", "tmp-", "", std::nullopt},
        {"tmp-42-0-0 ", "tmp-", "", std::nullopt},
        {"tmp-42-0-0", "tmp-", ".db", std::nullopt},
        {"shelvix-meta-7-1-2.db-journal", "shelvix-meta-", ".db", std::nullopt},
        {"xtmp-42-0-0", "tmp-", "", std::nullopt},
        {"tmp-", "tmp-", "", std::nullopt},
        {"", "tmp-", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(temp_file_pid(c.name, c.prefix, c.suffix), c.pid) << c.name;
}

}  // namespace
}  // namespace shelvix
