/*
 * Runs app_data_dir with XDG_DATA_HOME and HOME replaced for each case, and checks the path it
 * returns against the folder it leaves on disk.
 */
#include "common/data_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "scoped_env.h"
#include "test_library.h"

namespace shelvix {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(DataDir, FollowsTheXdgDataHomeAndCreatesTheFolder) {
    TempDir home;
    TempDir xdg;
    // Expected whenever HOME is given but XDG_DATA_HOME holds no absolute path.
    const fs::path under_home = home.path() / ".local" / "share" / "marlox" / "Shelvix" / "data";
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        fs::path expected;
    };
    const Case cases[] = {
        {"absolute xdg", xdg.path().string(), home.path().string(), xdg.path() / "marlox/Shelvix/data"},
        {"relative xdg is ignored", "relative/data", home.path().string(), under_home},
        {"empty xdg is ignored", "", home.path().string(), under_home},
        {"no xdg", std::nullopt, home.path().string(), under_home},
        {"no home", std::nullopt, std::nullopt, "."},
        {"empty home", "", "", "."},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg_env("XDG_DATA_HOME", c.xdg);
        ScopedEnv home_env("HOME", c.home);
        // Removed between calls: every call must make it again.
        if (c.expected != ".") fs::remove_all(c.expected);
        EXPECT_EQ(app_data_dir(), c.expected) << c.name;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
    }
    // Checked once after the loop: the relative case would have left its folders under the working
    // directory, outside both temporary ones.
    EXPECT_FALSE(fs::exists("relative")) << "a relative XDG_DATA_HOME must not be used";
}

TEST(DataDir, AFolderThatCannotBeMadeIsStillNamed) {
    TempDir home;
    // The unnamed stream closes at the end of this statement, so a regular file already blocks the
    // path when app_data_dir tries to make folders below it.
    std::ofstream(home.path() / "marlox") << "a file where the folder should be";
    ScopedEnv xdg_env("XDG_DATA_HOME", home.path().string());
    EXPECT_EQ(app_data_dir(), home.path() / "marlox/Shelvix/data");
}

}  // namespace
}  // namespace shelvix
