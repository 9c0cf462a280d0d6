// What a listing run's output and code make of the reader's book list.

#include "kobo/open/list_books.h"

#include <gtest/gtest.h>

namespace shelvix::kobo::open {
namespace {

using namespace std::string_literals;  // the outputs hold NUL bytes
using Listing = std::vector<std::string>;

// Leaves output_cut and host_key_refused at their defaults; a case that needs one sets it on the
// result afterwards. The std::string parameter keeps NUL bytes inside an output in place.
ssh::CommandOutput ran(std::string output, std::int32_t code) { return {std::move(output), code}; }

// Exit codes 0 and 1 can give a list, but 1 needs at least one book. Codes 2, 124, 255 and -1 give
// a failure with the same code, even when complete names were printed before it.
TEST(ListingResult, OnlyARunThatFindEndedItselfIsTheWholeList) {
    struct Case {
        const char* name;
        ssh::CommandOutput ran;
        std::optional<ReaderListing> listing;  // else the failure below
        ListFailure failure;
    };
    // Exit code 0 does not help once output was dropped, since the list would lack books
    // unnoticed. The failure then carries code 1 in place of the 0.
    ssh::CommandOutput cut = ran("koreader\0/mnt/onboard/a.epub\0\n(4194304 bytes more were dropped)"s, 0);
    cut.output_cut = true;
    // The expected message is this text alone, without the "Failed to list books on Kobo: " that
    // the other failures put in front.
    ssh::CommandOutput refused = ran("ssh connect failed: host key of 10.0.0.2 has changed: see /data/kobo_host_keys.json", -1);
    refused.host_key_refused = true;
    // A failure message shows each NUL as a line feed, so "a.epub\0" with code 2 ends in
    // "a.epub\n". In the sorted case "B" (0x42) comes before "a" (0x61), "b" (0x62) and the first
    // byte of "é" (0xC3).
    const Case cases[] = {
        {"sorted by bytes here, not by the reader's locale",
         ran("koreader\0/mnt/onboard/b.epub\0/mnt/onboard/\xc3\xa9.epub\0/mnt/onboard/B.epub\0/mnt/onboard/a b.epub\0"s, 0),
         ReaderListing{{"/mnt/onboard/B.epub", "/mnt/onboard/a b.epub", "/mnt/onboard/b.epub", "/mnt/onboard/\xc3\xa9.epub"},
                       true},
         {}},
        {"find met an unreadable folder and listed the rest", ran("/mnt/onboard/a.epub\0"s, 1),
         ReaderListing{{"/mnt/onboard/a.epub"}, false}, {}},
        {"KOReader there, no book yet", ran("koreader\0"s, 0), ReaderListing{{}, true}, {}},
        {"nothing at all", ran("", 0), ReaderListing{{}, false}, {}},
        {"the time limit cut the listing short",
         ran("koreader\0/mnt/onboard/a.epub\0/mnt/onboard/b.ep\n(timed out)"s, 124), std::nullopt,
         {"Failed to list books on Kobo: koreader\n/mnt/onboard/a.epub\n/mnt/onboard/b.ep\n(timed out)", 124}},
        {"the link dropped after some books", ran("/mnt/onboard/a.epub\0ssh connection lost before the output ended"s, -1),
         std::nullopt, {"Failed to list books on Kobo: /mnt/onboard/a.epub\nssh connection lost before the output ended", -1}},
        {"find failed otherwise", ran("/mnt/onboard/a.epub\0"s, 2), std::nullopt,
         {"Failed to list books on Kobo: /mnt/onboard/a.epub\n", 2}},
        {"find failed without a book", ran("", 1), std::nullopt, {"Failed to list books on Kobo: ", 1}},
        {"a failed login",
         ran("SSH auth failed for 10.0.0.2 (password rejected) \u2014 check Settings \u2192 Kobo.", 255), std::nullopt,
         {"Failed to list books on Kobo: SSH auth failed for 10.0.0.2 (password rejected) \u2014 check Settings "
          "\u2192 Kobo.",
          255}},
        {"more output than the run keeps", cut, std::nullopt,
         {"Failed to list books on Kobo: koreader\n/mnt/onboard/a.epub\n\n(4194304 bytes more were dropped)", 1}},
        {"a refused host key, passed on whole", refused, std::nullopt, {refused.output, -1}},
    };
    for (const Case& c : cases) {
        const auto result = listing_result(c.ran);
        if (c.listing) {
            // ASSERT leaves the test on a failure, because the next line reads the value through
            // *result.
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(*result, *c.listing) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.failure) << c.name;
        }
    }
}

TEST(ListingResult, NamesThatLeadOffTheStorageOrAreCutAreNoBooks) {
    // The s suffix on the last piece covers the whole joined literal. Without it the string would
    // end at its first NUL, right after "koreader".
    const std::string output =
        "koreader\0"
        "/mnt/onboard/x\n/etc/shadow.epub\0"      // a folder "x" + line feed
        "/etc/passwd.epub\0"
        "/mnt/onboard/../../etc/passwd.epub\0"
        "/mnt/onboard/Books/ok.epub\0"
        "koreader\0"                              // only the first record is the mark
        "/mnt/onboard/Books/cut.ep"s;             // no NUL: the output ended inside it
    // A bad name is dropped by itself and does not fail the listing, so the one good book still
    // arrives with code 0.
    const auto result = listing_result(ran(output, 0));
    ASSERT_TRUE(result) << result.error().message;
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(*result, (ReaderListing{{"/mnt/onboard/Books/ok.epub"}, true}));
}

}  // namespace
}  // namespace shelvix::kobo::open
