#include "covers/refused_covers.h"

#include <gtest/gtest.h>

#include <string>

namespace shelvix::covers {
namespace {

using namespace std::chrono_literals;

class Refusals : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{};
    RefusedCovers refused{[this] { return now; }};
};

TEST_F(Refusals, ARefusalHoldsForItsSpanAndARenewedOneAgainFromThen) {
    EXPECT_FALSE(refused.holds("smb://nas/books/A (1)"));
    refused.add("smb://nas/books/A (1)");
    now += RefusedCovers::kSpan - 1s;
    EXPECT_TRUE(refused.holds("smb://nas/books/A (1)"));
    EXPECT_FALSE(refused.holds("smb://nas/books/A (1)/"));  // keys are compared as given
    refused.add("smb://nas/books/A (1)");
    now += 1s;
    EXPECT_TRUE(refused.holds("smb://nas/books/A (1)"));
    now += RefusedCovers::kSpan;
    EXPECT_FALSE(refused.holds("smb://nas/books/A (1)"));
}

// The keys come from the library's database: a table that kept every key it
// ever refused would grow for as long as the program runs.
TEST_F(Refusals, LapsedRefusalsAreDroppedAsNewOnesComeIn) {
    for (int i = 0; i < 1000; ++i) refused.add("smb://nas/books/Book (" + std::to_string(i) + ")");
    EXPECT_EQ(refused.size(), 1000u);
    now += RefusedCovers::kSpan;
    refused.add("smb://nas/books/Late (1)");
    EXPECT_EQ(refused.size(), 1u);
}

}  // namespace
}  // namespace shelvix::covers
