/*
 * Checks how a list of file paths is matched against a wanted title and author. parse_book_path is
 * tested first, as it derives from the path alone the titles, authors and comparison keys that
 * match_books relies on. The matching tests then cover the tiers exact, fuzzy and title only, the
 * hiding of an EPUB behind its kepub, the order of candidates and the rule for choosing one path
 * without asking. The last test fixes the JSON form of the candidates.
 */
#include "kobo/book_matching.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"

namespace shelvix::kobo {
namespace {

const std::string kKepub = "/mnt/onboard/Viravid, Vazad/Dune - Vazad Viravid.kepub.epub";
const std::string kEpub = "/mnt/onboard/Viravid, Vazad/Dune - Vazad Viravid.epub";

// paths_of and tiers_of keep the candidates' order, so comparing their results checks the ranking
// as well as the contents.
std::vector<std::string> paths_of(const MatchResult& result) {
    std::vector<std::string> paths;
    for (const MatchCandidate& candidate : result.candidates) paths.push_back(candidate.path);
    return paths;
}

std::vector<MatchTier> tiers_of(const MatchResult& result) {
    std::vector<MatchTier> tiers;
    for (const MatchCandidate& candidate : result.candidates) tiers.push_back(candidate.tier);
    return tiers;
}

TEST(BookMatchingParse, ReadsTitleAuthorAndKeysBackFromAPath) {
    struct Case {
        std::string path;
        std::string title, author, author_key, title_key;
        std::optional<std::string> main_title_key;
        bool is_kepub;
    };
    // The last " - " splits title from author, so "War - and - Peace - Jane Doe" keeps its inner
    // dashes. Without an author after it, the folder supplies one, with "Doe, Jane" turned into
    // "Jane Doe". The author key comes from the folder when there is one, as with "x" for a file
    // naming Jane Doe; only without a folder does it come from the file name. A main title key
    // exists only where the title has a colon: "Dune: Deluxe" gives "dunedeluxe" and "dune".
    const Case cases[] = {
        {"/mnt/onboard/Viravid, Vazad/Dune.epub", "Dune", "Vazad Viravid", "viravid", "dune", std::nullopt, false},
        {"Dune.epub", "Dune", "", "", "dune", std::nullopt, false},
        {kKepub, "Dune", "Vazad Viravid", "viravid", "dune", std::nullopt, true},
        // Directly under the storage root the folder "onboard" names the author.
        {"/mnt/onboard/Dune - Vazad Viravid.epub", "Dune", "Vazad Viravid", "onboard", "dune", std::nullopt, false},
        {"/mnt/onboard/Dune.epub", "Dune", "onboard", "onboard", "dune", std::nullopt, false},
        {"/Dune - Jane Doe.epub", "Dune", "Jane Doe", "doe", "dune", std::nullopt, false},
        {"/b/Doe, Jane/Dune: Deluxe - Jane Doe.epub", "Dune: Deluxe", "Jane Doe", "doe", "dunedeluxe", "dune", false},
        {"/b/Doe, Jane/Dune - .kepub.epub", "Dune", "Jane Doe", "doe", "dune", std::nullopt, true},
        {"/b/ Doe, Jane /  Dune  -  X  .epub", "Dune", "X", "doe", "dune", std::nullopt, false},
        {"/b/x/War - and - Peace - Jane Doe.epub", "War - and - Peace", "Jane Doe", "x", "warandpeace", std::nullopt, false},
        {"/b/x/kepub.epub", "kepub", "x", "x", "kepub", std::nullopt, false},  // too short for ".kepub.epub"
        {"/b/x/Dune.epub\r", "Dune", "x", "x", "dune", std::nullopt, false},   // the path stays as listed
    };
    for (const auto& c : cases) {
        const std::optional<MatchCandidate> book = parse_book_path(c.path);
        ASSERT_TRUE(book) << c.path;
        // The path must come back unchanged, spaces and trailing carriage return included, because
        // it is what identifies the file later.
        EXPECT_EQ(book->path, c.path);
        EXPECT_EQ(book->title, c.title) << c.path;
        EXPECT_EQ(book->author, c.author) << c.path;
        EXPECT_EQ(book->author_key, c.author_key) << c.path;
        EXPECT_EQ(book->title_key, c.title_key) << c.path;
        EXPECT_EQ(book->main_title_key, c.main_title_key) << c.path;
        EXPECT_EQ(book->is_kepub, c.is_kepub) << c.path;
    }
}

TEST(BookMatchingParse, OnlyVisibleEpubFilesWithATitleAreBooks) {
    // The suffix is compared with case, so "Dune.EPUB" is no book, and ".kepub" alone is not
    // enough. Names starting with a dot are skipped, and a name that is blank after trimming
    // leaves no title.
    const std::string not_books[] = {
        "",
        "/mnt/onboard/",
        "/mnt/onboard/._Dune - Vazad Viravid.epub",
        "/mnt/onboard/x/.Dune.epub",
        "/mnt/onboard/Dune.EPUB",
        "/mnt/onboard/Dune.Kepub.epub.pdf",
        "/mnt/onboard/Dune.pdf",
        "/mnt/onboard/Dune.kepub",
        "/mnt/onboard/x/.kepub.epub",
        "/mnt/onboard/x/   .epub",
        "/mnt/onboard/x/Dune.epub/",
    };
    for (const auto& path : not_books) EXPECT_FALSE(parse_book_path(path)) << path;
}

TEST(BookMatching, AKepubHidesItsEpubAndTheRootFolderIsAnotherAuthor) {
    const std::vector<std::string> lines = {
        kKepub,
        kEpub,
        "/mnt/onboard/Viravid, Brian/Dune - Brian Viravid.epub",
        "/mnt/onboard/Dune - Vazad Viravid.epub",
    };
    const MatchResult result = match_books(lines, "Dune", "Vazad Viravid");
    // Hiding goes by author key and title key, not by folder. Brian's EPUB shares "viravid" and
    // "dune" with the kepub and so disappears with kEpub. The file in the root has the author key
    // "onboard", so it survives, but only as a title match.
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{kKepub, "/mnt/onboard/Dune - Vazad Viravid.epub"}));
    EXPECT_EQ(tiers_of(result), (std::vector<MatchTier>{MatchTier::Exact, MatchTier::TitleOnly}));
    // One exact match is enough to choose it, even with a title-only candidate beside it.
    EXPECT_EQ(result.auto_path, kKepub);
    EXPECT_TRUE(result.author_matched);
    // Hidden books are counted too: four lines in, two candidates out.
    EXPECT_EQ(result.books_checked, 4u);
}

TEST(BookMatching, WhenToOpenWithoutAsking) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string title, author;
        std::optional<std::string> auto_path;
        bool author_matched;
        std::size_t candidates;
    };
    const std::string messiah = "/mnt/onboard/Viravid, Vazad/Dune Messiah - Vazad Viravid.epub";
    const std::string vol_2 = "/mnt/onboard/Viravid, Vazad/Saga, Vol. 2 - Vazad Viravid.kepub.epub";
    // A path is chosen only when the best tier that matches the author holds a single candidate.
    // One exact match wins over two fuzzy ones, and a lone fuzzy match is taken, but two equals,
    // even the same path twice, leave the choice open. A title-only match is offered without being
    // chosen. The volume cases show an exception: "Saga, Vol. 1" and "Saga, Vol. 2" are close
    // enough to be fuzzy, yet the differing number blocks the automatic choice.
    const Case cases[] = {
        {"the same path twice", {kEpub, kEpub}, "Dune", "Vazad Viravid", std::nullopt, true, 2},
        {"title only", {"/mnt/onboard/Doe, Jane/Dune.epub"}, "Dune", "Vazad Viravid", std::nullopt, false, 1},
        {"nothing", {"/mnt/onboard/x/Emma.epub", "notes.txt"}, "Dune", "Vazad Viravid", std::nullopt, false, 0},
        {"no lines", {}, "Dune", "Vazad Viravid", std::nullopt, false, 0},
        {"one exact above two fuzzy",
         {"/mnt/onboard/Viravid, Vazad/Dune Mesiah - Vazad Viravid.epub", messiah,
          "/mnt/onboard/Viravid, Vazad/Dune Messiahs - Vazad Viravid.epub"},
         "Dune Messiah", "Vazad Viravid", messiah, true, 3},
        {"a lone fuzzy match", {"/mnt/onboard/Viravid, Vazad/Children of Dune - Vazad Viravid.kepub.epub"},
         "Childrn of Dune", "Vazad Viravid", "/mnt/onboard/Viravid, Vazad/Children of Dune - Vazad Viravid.kepub.epub",
         true, 1},
        {"two fuzzy matches",
         {"/mnt/onboard/Viravid, Vazad/Children of Dune - Vazad Viravid.epub",
          "/mnt/onboard/Viravid, Vazad/Childen of Dune - Vazad Viravid.epub"},
         "Childrn of Dune", "Vazad Viravid", std::nullopt, true, 2},
        // Another volume is offered, never opened on its own.
        {"a lone fuzzy match of another volume", {vol_2}, "Saga, Vol. 1", "Vazad Viravid", std::nullopt, true, 1},
        {"the volume matches exactly", {vol_2}, "Saga, Vol. 2", "Vazad Viravid", vol_2, true, 1},
        {"another volume beside title-only ones", {vol_2, "/mnt/onboard/Doe, Jane/Saga, Vol. 1.epub"}, "Saga, Vol. 1",
         "Vazad Viravid", std::nullopt, true, 2},
        {"a far title of the author", {messiah}, "Dune", "Vazad Viravid", std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        const MatchResult result = match_books(c.lines, c.title, c.author);
        EXPECT_EQ(result.auto_path, c.auto_path) << c.name;
        EXPECT_EQ(result.author_matched, c.author_matched) << c.name;
        EXPECT_EQ(result.candidates.size(), c.candidates) << c.name;
        // This counts the lines given, not the books recognised: "notes.txt" is no book, but that
        // case still expects 2.
        EXPECT_EQ(result.books_checked, c.lines.size()) << c.name;
    }
}

TEST(BookMatching, TitlesAgreeOnTheMainTitleWhenOnlyOneHasASubtitle) {
    struct Case {
        std::string file_title, wanted_title;
        std::optional<MatchTier> tier;
    };
    // With a colon on one side only, the main title is compared too, so "Dune" meets "Dune: Deluxe
    // Edition". With colons on both sides a shared "Dune" is not enough. The underscore in "Dune_
    // Deluxe Edition" is no colon, but punctuation drops out of the keys and the full ones agree.
    // Empty keys must not match, or any two titles made only of punctuation would be equal.
    const Case cases[] = {
        {"Dune", "Dune: Deluxe Edition", MatchTier::Exact},
        {"Dune: Deluxe", "Dune", MatchTier::Exact},
        {"Dune_ Deluxe Edition", "Dune: Deluxe Edition", MatchTier::Exact},
        {"Dune: Abridged", "Dune: Deluxe Edition", std::nullopt},  // both with ":": full keys only
        {"The Hobbit", "Hobbit, The", MatchTier::Exact},
        {"Les Miserables", "Les Mis\xC3\xA9rables", MatchTier::Exact},
        {"!!!", "!!!", std::nullopt},  // an empty key matches nothing
        {": Notes", "", std::nullopt},  // nor does an empty main title
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = {"/mnt/onboard/Doe, Jane/" + c.file_title + ".epub"};
        // An empty author means there is nothing to contradict, so the title alone gives the same
        // tier as the right author does.
        for (const std::string author : {"Jane Doe", ""}) {
            const MatchResult result = match_books(lines, c.wanted_title, author);
            if (!c.tier) {
                EXPECT_TRUE(result.candidates.empty()) << c.file_title << " / " << c.wanted_title;
                continue;
            }
            ASSERT_EQ(result.candidates.size(), 1u) << c.file_title << " / " << c.wanted_title;
            EXPECT_EQ(result.candidates[0].tier, *c.tier) << c.file_title << " / " << c.wanted_title;
        }
        // A different author lowers a title match to title only but does not remove it.
        const MatchResult other_author = match_books(lines, c.wanted_title, "Vazad Viravid");
        EXPECT_EQ(tiers_of(other_author),
                  c.tier ? std::vector<MatchTier>{MatchTier::TitleOnly} : std::vector<MatchTier>{})
            << c.file_title << " / " << c.wanted_title;
    }
}

TEST(BookMatching, FuzzyTitlesNeedTheAuthorAndEightyFivePercent) {
    // n characters in the longer key, d of them replaced.
    struct Case {
        // n is the length of both keys, and d the number of characters that differ.
        std::size_t n, d;
        bool fuzzy;
    };
    // A pair passes when 1 - d/n is at least 0.85. The cases sit on both sides of the limit: 1 in
    // 6 gives 0.833 and fails, 1 in 7 gives 0.857 and passes. 3 in 20 and 6 in 40 are exactly 0.85
    // and must pass, so the comparison must neither be strict nor lose them to rounding.
    const Case cases[] = {
        {6, 1, false}, {7, 1, true},   {13, 1, true},  {13, 2, false}, {14, 2, true},  {19, 3, false},
        {20, 3, true}, {26, 3, true},  {27, 4, true},  {33, 5, false}, {34, 5, true},  {39, 6, false},
        {40, 6, true}, {46, 7, false}, {47, 7, true},  {53, 7, true},  {53, 8, false},
    };
    for (const auto& c : cases) {
        const std::string wanted(c.n, 'q');
        // Replacing the last d letters keeps the length at n and makes the edit distance exactly
        // d; for n = 7 and d = 1 the file title is "qqqqqqz".
        const std::string file = std::string(c.n - c.d, 'q') + std::string(c.d, 'z');
        const std::vector<std::string> lines = {"/mnt/onboard/Doe, Jane/" + file + " - Jane Doe.epub"};
        EXPECT_EQ(tiers_of(match_books(lines, wanted, "Jane Doe")),
                  c.fuzzy ? std::vector<MatchTier>{MatchTier::Fuzzy} : std::vector<MatchTier>{})
            << c.n << " " << c.d;
        EXPECT_TRUE(match_books(lines, wanted, "").candidates.empty()) << "no author, no fuzzy: " << c.n;
        // A wrong author rules out a fuzzy match entirely. Only titles that agree exactly are
        // still offered under another author.
        EXPECT_TRUE(match_books(lines, wanted, "Vazad Viravid").candidates.empty()) << c.n;
    }
    // One edit in seven characters passes; as bytes it would be two in eight.
    const std::vector<std::string> accented = {"/mnt/onboard/Doe, Jane/qqqqqq\xC3\x98 - Jane Doe.epub"};
    // C3 98 is the single letter Ø in UTF-8. By characters the similarity is 6/7, about 0.857; by
    // bytes it would be 6/8, or 0.75, and fail.
    EXPECT_EQ(tiers_of(match_books(accented, "qqqqqqa", "Jane Doe")), std::vector<MatchTier>{MatchTier::Fuzzy});
}

TEST(BookMatching, CandidatesAreOrderedByTierThenKepubThenPathBytes) {
    const std::vector<std::string> lines = {
        "/mnt/onboard/z/Dune.epub",
        "/mnt/onboard/\xC3\xA9/Dune.epub",       // "é" sorts after "z" as bytes
        "/mnt/onboard/m/Dune.epub ",             // the longer of two paths, one the other's prefix
        "/mnt/onboard/m/Dune.epub",
        "/mnt/onboard/y/Dune.kepub.epub",
        "/mnt/onboard/Doe, Jane/Dune.epub",      // hidden by the kepub of "Doe, John"
        "/mnt/onboard/Doe, John/Dune.kepub.epub",
        "/mnt/onboard/Roe, Jane/Dune.epub",
    };
    // All titles match exactly, so the two kepubs lead and paths decide within each group. Bytes
    // must be compared as unsigned: C3 is greater than the 7A of "z", while as a signed char it
    // would be negative and sort first. Capital R (52) comes before m (6D), and the shorter path
    // precedes the one that only adds a space. Eight lines give seven candidates, as one EPUB is
    // hidden.
    EXPECT_EQ(paths_of(match_books(lines, "Dune", "")), (std::vector<std::string>{
                                                            "/mnt/onboard/Doe, John/Dune.kepub.epub",
                                                            "/mnt/onboard/y/Dune.kepub.epub",
                                                            "/mnt/onboard/Roe, Jane/Dune.epub",
                                                            "/mnt/onboard/m/Dune.epub",
                                                            "/mnt/onboard/m/Dune.epub ",
                                                            "/mnt/onboard/z/Dune.epub",
                                                            "/mnt/onboard/\xC3\xA9/Dune.epub",
                                                        }));

    // The title-only book is a kepub with the same title as the exact EPUB, but its author key is
    // "roe" and not "doe", so it does not hide it.
    const std::vector<std::string> mixed = {
        "/mnt/onboard/Roe, Jane/Dune Messiah.kepub.epub",   // title only
        "/mnt/onboard/Doe, Jane/Dune Mesiah.epub",          // fuzzy
        "/mnt/onboard/Doe, Jane/Dune Messiah.epub",         // exact
        "/mnt/onboard/Doe, Jane/Dune Messiahs.kepub.epub",  // fuzzy
    };
    const MatchResult result = match_books(mixed, "Dune Messiah", "Jane Doe");
    // The tier outweighs the format: the exact EPUB comes before both kepubs. Between the two
    // fuzzy matches the kepub goes first, although "Dune Mesiah" has the smaller path.
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{mixed[2], mixed[3], mixed[1], mixed[0]}));
    EXPECT_EQ(tiers_of(result),
              (std::vector<MatchTier>{MatchTier::Exact, MatchTier::Fuzzy, MatchTier::Fuzzy, MatchTier::TitleOnly}));
}

TEST(BookMatching, ACandidateIsWrittenAsFourStrings) {
    const std::vector<std::string> lines = {kKepub, "/mnt/onboard/Dune - Vazad Viravid.epub"};
    const MatchResult result = match_books(lines, "Dune", "Vazad Viravid");
    // The members come out in alphabetical order. The comparison keys and the kepub flag are left
    // out, so whoever reads the JSON sees only author, path, tier and title.
    EXPECT_EQ(to_json_text(candidate_to_json(result.candidates.at(0))),
              R"({"author":"Vazad Viravid","path":"/mnt/onboard/Viravid, Vazad/Dune - Vazad Viravid.kepub.epub",)"
              R"("tier":"exact","title":"Dune"})");
    // The array keeps the order of the candidates, so the best match stays first for the reader.
    EXPECT_EQ(to_json_text(candidates_to_json(result.candidates)),
              R"([{"author":"Vazad Viravid","path":"/mnt/onboard/Viravid, Vazad/Dune - Vazad Viravid.kepub.epub",)"
              R"("tier":"exact","title":"Dune"},)"
              R"({"author":"Vazad Viravid","path":"/mnt/onboard/Dune - Vazad Viravid.epub",)"
              R"("tier":"title_only","title":"Dune"}])");
    EXPECT_EQ(tier_name(MatchTier::Fuzzy), "fuzzy");
    // No candidates must give an empty array and not null.
    EXPECT_EQ(to_json_text(candidates_to_json({})), "[]");
}

}  // namespace
}  // namespace shelvix::kobo
