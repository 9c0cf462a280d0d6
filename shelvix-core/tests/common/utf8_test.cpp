/*
 * Checks the helpers that validate, repair, cut, trim, split and convert UTF-8 text. They differ
 * in how they treat ill-formed bytes: is_valid refuses them, sanitize and code_points put U+FFFD
 * in their place, and split_at_white_space keeps them inside their word.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace shelvix::utf8 {
namespace {

TEST(Utf8, ValidityRejectsEveryIllFormedSequence) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Some literals are split in two because a hex escape swallows every hex digit after it:
    // "\xA9" followed directly by 1 would read as one oversized escape. In the long runs, seven
    // ASCII bytes before é put its two bytes at offsets 7 and 8, across the eight-byte step.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"Les Mis\xC3\xA9rables", true},
        {"\xE3\x83\x8E\xE3\x83\xAB", true},  // ノル
        {"\xF0\x9F\x93\x9A", true},          // a four-byte emoji
        {"\xC3", false},                      // cut short
        {"\xC0\xAF", false},                  // overlong "/"
        {"\xED\xA0\x80", false},              // a surrogate
        {"\xF4\x90\x80\x80", false},          // past U+10FFFF
        {"\xFF", false},
        {"abc\x80", false},  // a lone continuation byte
        // Long ASCII runs, with a sequence on either side of each eight-byte step.
        {"sixteen ascii by", true},
        {"1234567\xC3\xA9" "12345678", true},
        {"12345678\xE3\x83\x8E" "1234567890", true},
        {"123456789012345\x80", false},
        {"1234567\xC3" "12345678", false},
        {"12345678\xED\xA0\x80" "12345678", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
}

TEST(Utf8, SanitizeReplacesOnlyTheBadBytes) {
    EXPECT_EQ(sanitize("a\xFF" "b\xC3\xA9"), "a\xEF\xBF\xBD" "b\xC3\xA9");
}

TEST(Utf8, TruncateCountsCharactersNotBytes) {
    std::string text;
    for (int i = 0; i < 301; ++i) text += "\xC3\xA9";  // 301 two-byte characters
    // A limit counted in bytes would leave 150 characters; counted in characters it leaves 300 * 2
    // = 600 bytes of the 602.
    const std::string cut = truncate_chars(text, 300);
    EXPECT_EQ(cut.size(), 600u);
    EXPECT_TRUE(is_valid(cut));
    EXPECT_EQ(truncate_chars("short", 300), "short");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim(" \t\n Dune \r"), "Dune");
    EXPECT_EQ(trim("\xE3\x80\x80" "Dune\xC2\xA0"), "Dune");  // ideographic space, no-break space
    EXPECT_EQ(trim("a b"), "a b");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");  // é is not white space
}

TEST(Utf8, SplitAtWhiteSpaceDropsEmptyPieces) {
    struct Case {
        std::string text;
        std::vector<std::string_view> pieces;
    };
    // The no-break space and the em space between Jane and Doe stand side by side and still make a
    // single break.
    const Case cases[] = {
        {"", {}},
        {" \t\xE3\x80\x80 ", {}},
        {"  Jane\xC2\xA0\xE2\x80\x83" "Doe  x", {"Jane", "Doe", "x"}},
        {"one", {"one"}},
        {"a\xFF b", {"a\xFF", "b"}},  // an ill-formed byte is part of its word
    };
    for (const auto& c : cases) EXPECT_EQ(split_at_white_space(c.text), c.pieces) << c.text;
}

TEST(Utf8, CodePointsAndBack) {
    const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x90\x90\x80";  // a é 日 U+10400
    EXPECT_EQ(code_points(text), (std::u32string{U'a', 0xE9, 0x65E5, 0x10400}));
    EXPECT_EQ(encode(code_points(text)), text);
    EXPECT_EQ(code_points("a\xC3"), (std::u32string{U'a', 0xFFFD}));
    // A surrogate and a value past U+10FFFF have no UTF-8 form, so each is written as U+FFFD.
    EXPECT_EQ(encode(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, Utf16LengthCountsTwoUnitsAboveTheBasicPlane) {
    EXPECT_EQ(utf16_length(""), 0u);
    // U+FFFF is the last code point that takes one unit, so the sum is 1 + 1 + 1.
    EXPECT_EQ(utf16_length("a\xC3\xA9\xEF\xBF\xBF"), 3u);  // a é U+FFFF
    EXPECT_EQ(utf16_length("\xF0\x90\x90\x80\xF0\x9F\x93\x9A"), 4u);
    // Each ill-formed byte counts as one unit, the same as the U+FFFD that would replace it.
    EXPECT_EQ(utf16_length("\xFF\xFE"), 2u);
}

}  // namespace
}  // namespace shelvix::utf8
