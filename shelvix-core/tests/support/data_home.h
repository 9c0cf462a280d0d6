#pragma once
// Tests that touch the core's data folder get a private one: XDG_DATA_HOME
// points at a fresh temporary folder for the test's duration.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "scoped_env.h"
#include "test_library.h"

namespace shelvix::testing {

class DataHomeTest : public ::testing::Test {
protected:
    void SetUp() override { data_home_.emplace("XDG_DATA_HOME", home_.path().string()); }
    void TearDown() override { data_home_.reset(); }

    // Where the core keeps its files under the private home; absent until the core first asks.
    std::filesystem::path data_dir() const { return home_.path() / "marlox" / "Shelvix" / "data"; }

private:
    TempDir home_;
    std::optional<ScopedEnv> data_home_;
};

}  // namespace shelvix::testing
