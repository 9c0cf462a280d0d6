/*
 * Pins down the keys by which titles and authors are compared, each through a table of inputs and
 * expected results. The first two tests take the building blocks alone: reducing text to letters
 * and numbers, and cutting articles. The next two check whole title and author keys, where the
 * order of those steps shows. The last compares finished keys, so its inputs are already in
 * reduced form. The functions are called directly and share no state, so the tests may run in any
 * order.
 */
#include "kobo/comparison_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shelvix::kobo {
namespace {

struct Case {
    std::string in;
    std::string out;
};

TEST(ComparisonKeys, KeepOnlyLettersAndNumbersWithAsciiLowered) {
    const Case cases[] = {
        {"Les Mis\xC3\xA9rables", "lesmiserables"},
        {"Dune_ Deluxe Edition", "dunedeluxeedition"},
        {"Dune: Deluxe Edition", "dunedeluxeedition"},
        {"Saga, Vol. 2", "sagavol2"},
        {"\xC3\x98RSTED \xC3\xB8rsted", "\xC3\x98rsted\xC3\xB8rsted"},   // Ø and ø stay apart
        {"\xCE\x91\xCE\x92 \xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92\xCE\xB1\xCE\xB2"},  // so do Greek capitals
        {"\xC5\x93uvre", "euvre"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本 (Lo)
        {"x\xC2\xB2 \xE2\x85\xAB \xD9\xA3", "x\xC2\xB2\xE2\x85\xAB\xD9\xA3"},  // ² (No), Ⅻ (Nl), ٣ (Nd)
        {"e\xCC\x81", "e"},                                         // a combining accent is no letter
        {"\xC2\xAA\xC2\xBA", "\xC2\xAA\xC2\xBA"},                   // ª º are letters
        {"\xC2\xA0\xC2\x85\xC2\xBF\xC2\xAB\xF0\x9F\x93\x9A!?'_-", ""},  // spaces, punctuation, an emoji
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(comparison_key(c.in), c.out) << '"' << c.in << '"';
}

// At most one suffix and one prefix go: "A Tale, An" loses both, while "The The" keeps its second
// word. A suffix needs a comma and a space, so "Hobbit,the" stays whole, and a prefix needs white
// space after it, which saves "Theodora".
TEST(ComparisonKeys, StripArticlesCutsOneSuffixAndOnePrefix) {
    const Case cases[] = {
        {"The Hobbit, The", "Hobbit"},
        {"Hobbit, The", "Hobbit"},
        {"Hobbit, THE", "Hobbit"},
        {"Tale, An", "Tale"},
        {"Tale, A", "Tale"},
        {"A Tale, An", "Tale"},
        {"The  Hobbit", "Hobbit"},
        {"The The", "The"},
        {"The", "The"},
        {"the ", "the "},  // nothing after the article
        {", the", ", the"},  // nothing before the article
        {" , the", ""},
        {"  The Hobbit", "  The Hobbit"},  // leading white space keeps the prefix
        {"Hobbit,the", "Hobbit,the"},
        {"Theodora", "Theodora"},
        {"Annals", "Annals"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_articles(c.in), c.out) << '"' << c.in << '"';
}

// Articles must be cut before the text is reduced, since reducing drops the spaces and commas that
// mark them. "À rebours" becomes "A rebours", then "rebours".
TEST(ComparisonKeys, TitleKeys) {
    const Case cases[] = {
        {"The Lord of the Rings, The", "lordoftherings"},
        {"Hobbit, The", "hobbit"},
        {"Les Mis\xC3\xA9rables", "lesmiserables"},
        {"The", "the"},
        {"\xC3\x80 rebours", "rebours"},  // folded first, so À is the article A
        {"!!!", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(title_key(c.in), c.out) << '"' << c.in << '"';

    // No value and an empty key are different answers: "Dune" has no colon and so no main title,
    // while ": Notes" has one with nothing in it.
    struct MainCase {
        std::string title;
        std::optional<std::string> key;
    };
    // The first colon ends the main title, so "Dune: Part 1: Notes" gives "dune" and not
    // "dunepart1".
    const MainCase main_cases[] = {
        {"Dune: Deluxe Edition", "dune"},
        {"Dune", std::nullopt},
        {"The Hobbit: Annotated", "hobbit"},
        {"Hobbit, The : Annotated", "hobbit"},  // the space before ":" keeps no article
        {"Dune: Part 1: Notes", "dune"},
        {": Notes", ""},
    };
    for (const auto& c : main_cases) EXPECT_EQ(main_title_key(c.title), c.key) << '"' << c.title << '"';
}

// A blank primary name hands over to the fallback. With a comma the surname is what stands before
// it; without one it is the last word, hence "zola" from "Émile Zola".
TEST(ComparisonKeys, AuthorKeyIsTheSurnameOfTheFirstNameGiven) {
    struct AuthorCase {
        std::string primary, fallback, key;
    };
    const AuthorCase cases[] = {
        {"Viravid, Vazad", "Someone Else", "viravid"},
        {" \t", "Vazad Viravid", "viravid"},
        {"", "", ""},
        {"onboard", "Jane Doe", "onboard"},
        {"\xC3\x89mile Zola", "", "zola"},
        {"O'Brien, Pat", "", "obrien"},
        {",Smith", "Jane Doe", ""},  // the surname is empty, the fallback is not asked
    };
    for (const auto& c : cases) EXPECT_EQ(author_key(c.primary, c.fallback), c.key) << '"' << c.primary << '"';
}

// Digits are compared apart from the letters around them: "sagavol1" and "sagavol10" differ as 1
// and 10, while "1saga" and "saga1" agree. A spelling slip in the letters is no difference here.
TEST(ComparisonKeys, DiffersInADigitTellsVolumesApart) {
    struct DigitCase {
        std::string wanted, candidate;
        bool differs;
    };
    const DigitCase cases[] = {
        {"sagavol1", "sagavol2", true},
        {"sagavol1", "sagavol10", true},
        {"dune", "dune2", true},
        {"dune\xD9\xA2", "dune2", true},  // Arabic-Indic two is another digit
        {"childrnofdune", "childrenofdune", false},
        {"sagavol1", "sagaval1", false},
        {"1saga", "saga1", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(differs_in_a_digit(c.wanted, c.candidate), c.differs) << c.wanted << " / " << c.candidate;
    }
}

}  // namespace
}  // namespace shelvix::kobo
