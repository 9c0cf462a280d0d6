#include "common/utf8.h"

#include <gtest/gtest.h>

namespace shelvix::utf8 {
namespace {

TEST(Utf8, ValidityRejectsEveryIllFormedSequence) {
    struct Case {
        std::string text;
        bool valid;
    };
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

}  // namespace
}  // namespace shelvix::utf8
