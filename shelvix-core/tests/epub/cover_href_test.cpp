/*
 * Checks how the cover's href is found in the text of an EPUB package document. manifest_hrefs
 * first collects the items as pairs of id and href, and cover_href then takes that manifest
 * together with the same text and tries its rules in turn. The manifest tests pin which duplicate
 * wins and what order remains, because the last cover rule depends on that order. No archive is
 * opened; the documents are short strings.
 */
#include <gtest/gtest.h>

#include "epub/epub.h"
#include "test_archives.h"

namespace shelvix::epub {
namespace {

using testing::package_document;

// Flattens the manifest in its own order, so one comparison covers both content and sequence.
std::vector<std::pair<std::string, std::string>> pairs(const Manifest& manifest) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : manifest.items()) out.emplace_back(item.id, item.href);
    return out;
}

TEST(Manifest, KeepsTheFirstHrefOfAnIdAndTheDocumentOrder) {
    const std::string opf = R"(
        <item href="early.css" id="style"/>
        <item id="a" href="a.xhtml"/>
        <item id="a" href="again.xhtml"/>
        <item href="late.png" id="b"/>
        <item id="style" href="style.css"/>
        <item id=" spaced " href=" x.jpg "/>)";
    // Attribute order matters: "early.css" has its href first and gives way to "style.css",
    // whereas the two id-first items named "a" keep the first, "a.xhtml".
    const Manifest manifest = manifest_hrefs(opf);
    // An id-first item wins over an href-first one with the same id, even
    // when that one comes earlier.
    ASSERT_TRUE(manifest.href("style"));
    EXPECT_EQ(*manifest.href("style"), "style.css");
    EXPECT_EQ(*manifest.href("a"), "a.xhtml");
    EXPECT_EQ(*manifest.href(" spaced "), " x.jpg ");  // as written
    // Ids are not trimmed on lookup either.
    EXPECT_EQ(manifest.href("spaced"), nullptr);
    // "style" stands after "b", at the place of the item that won and not where the id first
    // appeared.
    EXPECT_EQ(pairs(manifest), (std::vector<std::pair<std::string, std::string>>{
                                   {"a", "a.xhtml"},
                                   {"b", "late.png"},
                                   {"style", "style.css"},
                                   {" spaced ", " x.jpg "}}));
}

// The meta element comes first, then the cover-image property, then the first item with "cover" in
// its id or href. Once one of the first two yields an id, the search is settled: if the manifest
// lacks that id the answer is nullopt, even where a later rule would have matched.
TEST(CoverHref, TheFirstRuleThatFindsAnIdDecides) {
    struct Case {
        const char* what;
        std::string metadata;
        std::string items;
        std::optional<std::string> href;
    };
    // In the itemref case the property rule accepts the itemref and takes the id "nothing", which
    // no item has, so the item with the id "cover" is not tried. In the two-valued case neither id
    // nor href contains "cover", and the word inside properties does not count for the fallback.
    const Case cases[] = {
        {"meta cover", R"(<meta name="cover" content="pic"/>)",
         R"(<item id="pic" href="images/p.jpg" media-type="image/jpeg"/>)", "images/p.jpg"},
        {"meta id trimmed, map id as written", R"(<meta name="cover" content=" pic "/>)",
         R"(<item id="pic" href="p.jpg"/>)", "p.jpg"},
        {"meta naming a missing id ends the search", R"(<meta name="cover" content="gone"/>)",
         R"(<item id="c" href="cover.jpg" properties="cover-image"/>)", std::nullopt},
        {"content before name falls through to the property", R"(<meta content="x" name="cover"/>)",
         R"(<item id="x" href="x.jpg"/><item id="ci" href="ci.png" properties="cover-image"/>)",
         "ci.png"},
        {"content before name falls through to the fallback", R"(<meta content="x" name="cover"/>)",
         R"(<item id="x" href="x.jpg"/><item id="front" href="Cover.png"/>)", "Cover.png"},
        {"property naming a missing id ends the search", "",
         R"(<itemref id="nothing" properties="cover-image"/><item id="cover" href="c.jpg"/>)",
         std::nullopt},
        {"two-valued properties do not count", "",
         R"(<item id="ci" href="ci.svg" properties="cover-image svg"/><item id="img" href="pic.jpg"/>)",
         std::nullopt},
        {"fallback by id, in ASCII case", "",
         R"(<item id="x" href="x.jpg"/><item id="MyCOVER" href="front.jpg"/>)", "front.jpg"},
        {"fallback takes the first in document order, page or not", "",
         R"(<item href="titlecover.xhtml" id="t"/><item id="cover-img" href="c.jpg"/>)",
         "titlecover.xhtml"},
        {"no cover anywhere", R"(<meta name="calibre:timestamp" content="2024"/>)",
         R"(<item id="img" href="images/front.jpg"/>)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string opf = package_document(c.metadata, c.items);
        EXPECT_EQ(cover_href(opf, manifest_hrefs(opf)), c.href);
    }
}

TEST(CoverHref, AnEmptyManifestGivesNothingEvenWithAMetaCover) {
    const std::string opf = R"(<meta name="cover" content="c"/><item href="c.jpg"/>)";
    // The item has no id and so does not enter the manifest.
    EXPECT_TRUE(manifest_hrefs(opf).empty());
    EXPECT_EQ(cover_href(opf, manifest_hrefs(opf)), std::nullopt);
    // The href contains "cover", but the fallback goes by the manifest it is given and not by the
    // text.
    EXPECT_EQ(cover_href("<item href=\"cover.jpg\"/>", Manifest{}), std::nullopt);
}

}  // namespace
}  // namespace shelvix::epub
