/*
 * Checks how replies from the reader's shell become numbers and how free space is judged from
 * them. Text is split into lines, and the last line that holds a number, bare or after a tag,
 * counts, so noise and error messages around it do no harm. Free space takes the fourth field of
 * the last line and falls back to 0, which is too little for a book of any size.
 */
#include "kobo/sync/reader_replies.h"

#include <gtest/gtest.h>

namespace shelvix::kobo::sync {
namespace {

TEST(ReaderNumber, TakesDigitsWithOneOptionalPlusBelowTwoToThe64) {
    // The largest 64-bit value passes and one more is refused, not wrapped to 0. White space is
    // refused here too; trimming is left to the functions that read whole lines.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"+7", 7},
        {"0012", 12},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {" 1", std::nullopt},
        {"1k", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_reader_number(text), value);
    }
}

TEST(ReaderLines, SplitAtLineFeedsDroppingACarriageReturnBeforeOne) {
    using Lines = std::vector<std::string_view>;
    // The line feed that ends the text begins no further line, while an empty line in the middle
    // is kept.
    EXPECT_EQ(reader_lines("a\r\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(reader_lines("a\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(reader_lines("a\rb\r"), (Lines{"a\rb\r"}));
    EXPECT_TRUE(reader_lines("").empty());
}

TEST(ReaderNumber, TheLastQualifyingLineCounts) {
    // A line must be a number as a whole: "noise 12" does not give 12, and the text after 6 leaves
    // 6 standing.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"noise 12\n  2097152  \n", 2097152},
        {"5\n6\nnot a number\n", 6},
        {"3\r\n\xe2\x80\x83" "4\xc2\xa0\r\n", 4},  // Unicode white space trimmed
        {"+8\n", 8},
        {"wc: can't open\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, value] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(last_number_line(output), value);
    }
}

TEST(ReaderNumber, TaggedCountsTakeTheLastLineThatCarriesANumber) {
    // The tag must open the line, white space aside, and a later tagged line without a number does
    // not cancel an earlier count.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"chunk:1048576\nchunk:2097152\n", 2097152},
        {"chunk:1048576\nchunk:\n", 1048576},
        {"chunk:1048576\nchunk: lost\n", 1048576},
        {"   chunk:  +42  \n", 42},
        {"base64: invalid input\nchunk:7", 7},
        {"xchunk:5", std::nullopt},
        {"chunk:-5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, value] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(last_tagged_number(output, "chunk:"), value);
    }
}

TEST(FreeSpace, TheFourthFieldOfTheLastLineOrNothing) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"/dev/mmcblk0p3 7582336 1234 7581102 1% /mnt/onboard", 7581102},
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/x 10 2 +8 20% /mnt/onboard\n", 8},
        {"/dev/x 10 2", 0},
        {"/dev/x 10 2 - 20% /mnt/onboard", 0},
        {"/dev/x 10 2 8k 20% /mnt/onboard", 0},
        {"", 0},
    };
    for (const auto& [output, kib] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(available_kib(output), kib);
    }
}

TEST(FreeSpace, RoomMeansTheSizeAndOneMiBMore) {
    const std::uint64_t size = 5 * 1048576;
    // 5 MiB and the 1 MiB margin are 6291456 bytes, so 6144 KiB are just enough and 6143 are not.
    const std::uint64_t exact_kib = (size + 1048576) / 1024;
    EXPECT_TRUE(has_room_for(exact_kib, size));
    EXPECT_FALSE(has_room_for(exact_kib - 1, size));
    // A size that is no whole number of KiB needs the KiB it begins.
    EXPECT_FALSE(has_room_for(1024, 1));
    EXPECT_TRUE(has_room_for(1025, 1));
    // Sums and products that would wrap around must not let a copy pass.
    EXPECT_TRUE(has_room_for(UINT64_MAX, 1));
    // Added in 64 bits, this size and the margin would wrap to 1048575 bytes and seem to fit.
    EXPECT_FALSE(has_room_for(UINT64_MAX, UINT64_MAX));
    EXPECT_FALSE(has_room_for(UINT64_MAX / 1024, UINT64_MAX - 1000));
}

}  // namespace
}  // namespace shelvix::kobo::sync
