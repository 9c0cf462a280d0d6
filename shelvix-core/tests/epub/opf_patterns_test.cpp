/*
 * Tests the search for cover, manifest and package-path attributes in EPUB XML in four ways. A
 * table of small texts fixes the expected captures, random texts compare the whole run of matches
 * with std::regex, and inputs of several megabytes guard against deep recursion and quadratic
 * rescanning. The last test covers first_capture, which trims what the search itself returns
 * untrimmed. The table and the large inputs go through first_match, which takes just the first
 * result of a PatternSearch; the random test drives the search until it runs dry.
 */
#include "epub/opf_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace shelvix::epub {
namespace {

struct Expected {
    std::string group1, group2;
};

// Copies both groups into strings, so the result stays valid after a temporary text is gone, as in
// the huge-input test. A pattern with one group must leave groups[1] empty, since the table
// compares it with "".
std::optional<Expected> first_match(Pattern pattern, std::string_view text) {
    PatternSearch search(pattern, text);
    const auto match = search.next();
    if (!match) return std::nullopt;
    return Expected{std::string(match->groups[0]), std::string(match->groups[1])};
}

TEST(OpfPatterns, FirstMatchFollowsTheRegularExpressions) {
    using P = Pattern;
    struct Case {
        Pattern pattern;
        std::string text;
        std::optional<Expected> expected;
    };
    // The expected values follow from a greedy [^>]* between attributes: it runs as far as it can,
    // so with content="a" content="b" the last one, "b", is captured. Attribute names are matched
    // as plain substrings, which is why xname= and data-id= count too. A '>' may stand inside a
    // captured value, as in id="a>b", but not between attributes. An empty value does not match,
    // and the search moves on to the next candidate.
    const Case cases[] = {
        {P::container_opf_path, R"(<rootfile full-path="OEBPS/content.opf" media-type="x"/>)",
         Expected{"OEBPS/content.opf", ""}},
        {P::container_opf_path, R"(full-path="" full-path="b")", Expected{"b", ""}},
        {P::container_opf_path, R"(full-path=" a b ")", Expected{" a b ", ""}},  // untrimmed
        {P::container_opf_path, "full-path=\"a\nb\"", Expected{"a\nb", ""}},
        {P::container_opf_path, R"(full-path = "a")", std::nullopt},
        {P::container_opf_path, R"(Full-Path="a")", std::nullopt},
        {P::container_opf_path, R"(full-path='a')", std::nullopt},
        {P::container_opf_path, R"(full-path="a)", std::nullopt},

        {P::meta_cover_id, R"(<meta name="cover" content="img"/>)", Expected{"img", ""}},
        {P::meta_cover_id, "<meta\n  name=\"cover\"\n  content=\"img\"/>", Expected{"img", ""}},
        {P::meta_cover_id, R"(<meta content="img" name="cover"/>)", std::nullopt},
        {P::meta_cover_id, R"(<meta name="Cover" content="img"/>)", std::nullopt},
        {P::meta_cover_id, R"(<meta name="cover-image" content="img"/>)", std::nullopt},
        {P::meta_cover_id, R"(<meta name="cover"/><meta content="img"/>)", std::nullopt},
        {P::meta_cover_id, R"(<meta name="cover" content="a" content="b"/>)", Expected{"b", ""}},
        {P::meta_cover_id, R"(<meta xname="cover" content="y">)", Expected{"y", ""}},
        {P::meta_cover_id, R"(<metadata><meta name="cover" content="c"/>)", Expected{"c", ""}},

        {P::cover_image_property_id, R"(<item id="c" href="c.jpg" properties="cover-image"/>)",
         Expected{"c", ""}},
        {P::cover_image_property_id, R"(<item id="c" properties="cover-image svg"/>)",
         std::nullopt},
        {P::cover_image_property_id, R"(<item properties="cover-image" id="c"/>)", std::nullopt},
        {P::cover_image_property_id, R"(<item id="a" data-id="b" properties="cover-image"/>)",
         Expected{"b", ""}},
        {P::cover_image_property_id, R"(<itemref id="x" properties="cover-image"/>)",
         Expected{"x", ""}},

        {P::manifest_item_id_then_href, R"(<item id="a" href="b"/>)", Expected{"a", "b"}},
        {P::manifest_item_id_then_href, "<item\nid=\"a\"\r\nhref=\"b\"/>", Expected{"a", "b"}},
        {P::manifest_item_id_then_href, R"(<item href="b" id="a"/>)", std::nullopt},
        {P::manifest_item_id_then_href, R"(<item id="a" href="b" data-href="c"/>)",
         Expected{"a", "c"}},
        {P::manifest_item_id_then_href, R"(<item id="a>b" href="c"/>)", Expected{"a>b", "c"}},
        {P::manifest_item_id_then_href, R"(<item id="a"/><x href="b"/>)", std::nullopt},
        {P::manifest_item_id_then_href, R"(<item id="" href="b"/>)", std::nullopt},
        {P::manifest_item_href_then_id, R"(<item href="b" media-type="x" id="a"/>)",
         Expected{"b", "a"}},
        {P::manifest_item_href_then_id, R"(<item id="a" href="b"/>)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = first_match(c.pattern, c.text);
        // ASSERT rather than EXPECT: if only one side has a value, the lines below would
        // dereference an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->group1, c.expected->group1);
        EXPECT_EQ(got->group2, c.expected->group2);
    }
}

// std::regex is the reference on short texts, where its recursion is harmless.
TEST(OpfPatterns, EveryMatchAgreesWithStdRegexOnRandomTexts) {
    // The delimiter "re" is needed because the expressions themselves contain )", which would end
    // a plain raw string early.
    const std::pair<Pattern, const char*> patterns[] = {
        {Pattern::container_opf_path, R"re(full-path="([^"]+)")re"},
        {Pattern::meta_cover_id, R"re(<meta[^>]*name="cover"[^>]*content="([^"]+)")re"},
        {Pattern::cover_image_property_id,
         R"re(<item[^>]*id="([^"]+)"[^>]*properties="cover-image")re"},
        {Pattern::manifest_item_id_then_href, R"re(<item[^>]*id="([^"]+)"[^>]*href="([^"]+)")re"},
        {Pattern::manifest_item_href_then_id, R"re(<item[^>]*href="([^"]+)"[^>]*id="([^"]+)")re"},
    };
    // Joined at random, the fragments often form tags that are complete or nearly so. "<itemref"
    // also begins with "<item", so it can start an item match, while idref=" does not contain id="
    // and must not be taken for one.
    const char* const pieces[] = {"<item",   "<meta", " id=\"", "href=\"", "name=\"cover\"",
                                  "content=\"", "properties=\"cover-image\"", "full-path=\"",
                                  "\"",      ">",     "/>",     "a",      "b",
                                  " ",       "\n",    "x\"",    "idref=\"", "<itemref"};
    // The standard fixes the output of mt19937 for a given seed, and the plain % avoids the
    // library-dependent distributions, so a failing round comes back the same on each run.
    std::mt19937 random(20240601);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // Between 0 and 23 pieces, so the empty text is covered too.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
        for (const auto& [pattern, source] : patterns) {
            const std::regex regex(source);
            std::vector<std::tuple<std::size_t, std::size_t, std::string, std::string>> want, got;
            // The iterator resumes where the previous match ended, so the comparison also checks
            // that next() continues from the right place.
            for (auto it = std::sregex_iterator(text.begin(), text.end(), regex);
                 it != std::sregex_iterator(); ++it) {
                const auto& m = *it;
                // size() counts the whole match as well: 2 for a pattern with one group, 3 for one
                // with two. The "" stands in for the second group that PatternSearch reports as
                // empty.
                want.emplace_back(m.position(0), m.position(0) + m.length(0), m.str(1),
                                  m.size() > 2 ? m.str(2) : "");
            }
            PatternSearch search(pattern, text);
            while (const auto m = search.next()) {
                got.emplace_back(m->begin, m->end, std::string(m->groups[0]),
                                 std::string(m->groups[1]));
            }
            ASSERT_EQ(got, want) << "pattern " << source << " on text:\n" << text;
        }
    }
}

TEST(OpfPatterns, HugeInputsNeitherOverflowNorStall) {
    // A value of megabytes would make std::regex recurse once per character.
    const std::string long_value(8 << 20, 'x');
    const auto m = first_match(Pattern::manifest_item_id_then_href,
                               "<item id=\"" + long_value + "\" href=\"c.jpg\"/>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group1.size(), long_value.size());
    EXPECT_EQ(m->group2, "c.jpg");

    // Many candidate attributes before one '>' that never complete a match.
    std::string crowded;
    // Each piece has 13 characters, so the text is 5.2 million long with 400000 possible starts.
    // Scanning from each start to the end would take about 10^12 steps, which would show as a test
    // that hangs.
    for (int i = 0; i < 400000; ++i) crowded += "<item id=\"a\" ";
    EXPECT_FALSE(first_match(Pattern::manifest_item_id_then_href, crowded));
    EXPECT_FALSE(first_match(Pattern::cover_image_property_id, crowded));
    // The appended href completes the match for the same crowded text, so the two failures above
    // do not come from giving up on long input.
    const auto last = first_match(Pattern::manifest_item_id_then_href, crowded + "href=\"z\">");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->group2, "z");
}

TEST(OpfPatterns, FirstCaptureTrimsUnicodeWhiteSpace) {
    // C2 A0 is the no-break space in UTF-8. The literal is split after it because a hex escape
    // takes as many hex digits as follow, and the c of "cover" would be read as one.
    EXPECT_EQ(first_capture(Pattern::meta_cover_id,
                            "<meta name=\"cover\" content=\" \xC2\xA0" "cover img\n\"/>"),
              "cover img");
    // With two groups the first in pattern order is returned, here the href and not the id.
    EXPECT_EQ(first_capture(Pattern::manifest_item_href_then_id, R"(<item href=" h " id="i"/>)"),
              "h");
    EXPECT_EQ(first_capture(Pattern::meta_cover_id, R"(<meta name="cover"/>)"), std::nullopt);
}

}  // namespace
}  // namespace shelvix::epub
