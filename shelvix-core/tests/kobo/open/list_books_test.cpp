// What a listing run's output and code make of the reader's book list.

#include "kobo/open/list_books.h"

#include <gtest/gtest.h>

namespace shelvix::kobo::open {
namespace {

using Listing = std::vector<std::string>;

TEST(ListingResult, PathsFromTheOutputAndFailuresWithTheirCode) {
    struct Case {
        const char* name;
        ssh::CommandOutput ran;
        std::optional<Listing> paths;  // else the failure below
        ListFailure failure;
    };
    const Case cases[] = {
        {"sorted paths", {"/mnt/onboard/a.epub\n/mnt/onboard/b.kepub.epub", 0},
         Listing{"/mnt/onboard/a.epub", "/mnt/onboard/b.kepub.epub"}, {}},
        {"find complained but listed a book", {"find: '/mnt/onboard/x': Permission denied\n/mnt/onboard/a.epub", 1},
         Listing{"/mnt/onboard/a.epub"}, {}},
        {"nothing found", {"", 0}, Listing{}, {}},
        {"spaces around a path", {"  /mnt/onboard/a b.epub \t", 0}, Listing{"/mnt/onboard/a b.epub"}, {}},
        {"a failed login",
         {"SSH auth failed for 10.0.0.2 (password rejected) \u2014 check Settings \u2192 Kobo.", 255},
         std::nullopt,
         {"Failed to list books on Kobo: SSH auth failed for 10.0.0.2 (password rejected) \u2014 check Settings "
          "\u2192 Kobo.",
          255}},
        {"a failure that names no book", {"find: /mnt/onboard: No such file or directory", 1}, std::nullopt,
         {"Failed to list books on Kobo: find: /mnt/onboard: No such file or directory", 1}},
    };
    for (const Case& c : cases) {
        const auto result = listing_result(c.ran);
        if (c.paths) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(*result, *c.paths) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.failure) << c.name;
        }
    }
}

}  // namespace
}  // namespace shelvix::kobo::open
