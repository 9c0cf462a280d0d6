/*
 * Checks how a title and two author names become one file path under /mnt/onboard, from single
 * characters up to the finished path. The character maps come first, then the cleaning of one path
 * piece, the moved article and the author forms, and last target_path, which shows these rules
 * combined. The closing tests make the path too long and pin which characters of the title are
 * dropped. Inputs and results are UTF-8 and are compared byte for byte, while the length budget is
 * counted in UTF-16 units. The tests share no state and can run in any order.
 */
#include "kobo/reader_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"

namespace shelvix::kobo {
namespace {

// Builds a one-character string from a code point, so that loops can walk Unicode ranges by
// number.
std::string text_of(char32_t c) { return utf8::encode(std::u32string(1, c)); }

TEST(ReaderNamingCharMaps, LatinOneLettersFoldToExactlyTheListedAsciiLetter) {
    // U+00C0 to U+00FF in order; "-" marks a character that stays.
    const std::string expected = "AAAAAA-CEEEEIIII-NOOOOO--UUUU---aaaaaa-ceeeeiiii-nooooo--uuuuy-y";
    for (char32_t c = 0xC0; c <= 0xFF; ++c) {
        // The table is indexed by distance from U+00C0: U+00C9 is at index 9, an "E". The two
        // cases of a letter need not agree: U+00DD is at index 29, a "-", and stays, while U+00FD
        // at index 61 becomes "y".
        const char want = expected[c - 0xC0];
        const std::string in = text_of(c);
        EXPECT_EQ(fold_accents(in), want == '-' ? in : std::string(1, want)) << "U+" << std::hex << unsigned(c);
    }
    EXPECT_EQ(fold_accents("\xC5\x93uvre"), "euvre");          // œ is one e, not oe
    EXPECT_EQ(fold_accents("\xC5\x92"), "\xC5\x92");            // Œ stays
    EXPECT_EQ(fold_accents("\xC4\x80\xC4\x81"), "\xC4\x80\xC4\x81");  // Ā ā stay
    EXPECT_EQ(fold_accents("\xC3\x89mile Zola, Les Mis\xC3\xA9rables"), "Emile Zola, Les Miserables");
    EXPECT_EQ(fold_accents("\xF0\x9F\x93\x9A x"), "\xF0\x9F\x93\x9A x");
}

TEST(ReaderNamingCharMaps, ControlCharactersAndTheTenReservedOnesBecomeUnderscores) {
    const std::string reserved = "\"*+/:<>?\\|";
    for (int c = 0; c < 0x80; ++c) {
        // The count-and-character constructor makes a real one-character string even for NUL,
        // which a C string literal would lose.
        const std::string in(1, static_cast<char>(c));
        // U+007F is neither below 0x20 nor in the list, so it is expected to stay.
        const bool is_reserved = c < 0x20 || reserved.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(replace_reserved_chars(in), is_reserved ? "_" : in) << "U+" << std::hex << c;
    }
    // The control characters above ASCII take two bytes in UTF-8 and must pass through whole; only
    // those below 0x20 are replaced.
    for (char32_t c = 0x80; c <= 0x9F; ++c) EXPECT_EQ(replace_reserved_chars(text_of(c)), text_of(c));
    EXPECT_EQ(replace_reserved_chars("O'Brien: \xC3\xA9t\xC3\xA9/2"), "O'Brien_ \xC3\xA9t\xC3\xA9_2");
}

TEST(ReaderNaming, SanitizeComponentMakesOnePieceSafe) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Several rules meet in these cases. White space at the ends goes before the dots are judged,
    // so "x. " gives "x" just as "x." does. "../.." gives three underscores, one for each pair of
    // dots and one for the slash. The apostrophe becomes an underscore here, although
    // replace_reserved_chars alone keeps it.
    const Case cases[] = {
        {"", ""},
        {".", ""},
        {"..", "_"},
        {"...", "_"},
        {".x", "_x"},
        {"x.", "x"},
        {"x..", "x_"},
        {"a..b.c", "a_b.c"},
        {"a...b.c", "a_.b.c"},
        {"...x", "_.x"},
        {".hidden.txt", "_hidden.txt"},
        {"Vol..2", "Vol..2"},  // the ".." before the last "." stays
        {"O'Brien", "O_Brien"},
        {"A:B/C", "A_B_C"},
        {"  lots   of   space  ", "lots of space"},
        {"\xC3\x89mile Zola", "Emile Zola"},
        {"Tolkien, J.R.R.", "Tolkien, J.R.R"},
        {"a\tb\nc", "a_b_c"},  // reserved before the white space is collapsed
        {"\xC2\xA0" "a\xE3\x80\x80" "b\xE2\x80\x83", "a b"},  // no-break, ideographic, em space
        {"  ", ""},
        {" . ", ""},
        {"a .", "a_"},
        {"x. ", "x"},
        {"a. b", "a. b"},
        {"../..", "___"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_component(c.in), c.out) << '"' << c.in << '"';
}

TEST(ReaderNaming, SanitizeComponentNeverNamesAnotherFolder) {
    // Every text of up to four of these characters.
    const std::string alphabet = "./ a'";
    std::vector<std::string> texts = {""};
    // Each pass extends the texts of the previous length by each of the five characters, giving 1
    // + 5 + 25 + 125 + 625 = 781 texts.
    for (std::size_t from = 0, length = 0; length < 4; ++length) {
        // The end is fixed before the inner loop appends to the same vector; otherwise the loop
        // would run into its own new texts and not stop.
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i) {
            for (char c : alphabet) texts.push_back(texts[i] + c);
        }
        from = to;
    }
    for (const std::string& text : texts) {
        const std::string piece = sanitize_component(text);
        EXPECT_NE(piece, ".") << '"' << text << '"';
        EXPECT_NE(piece, "..") << '"' << text << '"';
        EXPECT_EQ(piece.find('/'), std::string::npos) << '"' << text << '"';
        // An empty piece is an allowed result, and front() on an empty string is undefined.
        if (!piece.empty()) {
            EXPECT_NE(piece.front(), '.') << '"' << text << '"';
        }
    }
}

TEST(ReaderNaming, MoveLeadingArticle) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The article comes out capitalised however it was typed, while the rest keeps its case: "THE
    // END" gives "END, The". An article with nothing after it stays where it is, and a word that
    // merely starts with one, such as "Theodora", is not split.
    const Case cases[] = {
        {"The Hobbit", "Hobbit, The"},
        {"  the   hobbit ", "hobbit, The"},
        {"A", "A"},
        {"The", "The"},
        {"Anna Karenina", "Anna Karenina"},
        {"An Unexpected Party", "Unexpected Party, An"},
        {"a tale", "tale, A"},
        {"THE END", "END, The"},
        {"Theodora", "Theodora"},
        {"The\xC2\xA0Hobbit", "The\xC2\xA0Hobbit"},  // only U+0020 after the article
        {"F\xC3\xBCnf Freunde", "F\xC3\xBCnf Freunde"},
        {"\xC3\x80 rebours", "\xC3\x80 rebours"},  // À is no article
    };
    for (const auto& c : cases) EXPECT_EQ(move_leading_article(c.in), c.out) << '"' << c.in << '"';
}

TEST(ReaderNaming, AuthorForms) {
    struct Case {
        std::string in;
        std::string sort_form;
        std::string display_form;
        std::string surname;
    };
    // The first comma decides. With one, the surname is what stands before it and the display form
    // puts the remainder first, so "Last, First, Jr." gives "First, Jr. Last". Without one, the
    // last word is the surname and the display form is the input untouched, spaces included. An
    // empty side of the comma still leaves the joining space, as in " Smith" and "Smith ".
    const Case cases[] = {
        {"John Ronald Reuel Tolkien", "Tolkien, John Ronald Reuel", "John Ronald Reuel Tolkien", "Tolkien"},
        {"Plato", "Plato", "Plato", "Plato"},
        {"Tolkien, J.R.R.", "Tolkien, J.R.R.", "J.R.R. Tolkien", "Tolkien"},
        {"Vazad Viravid", "Viravid, Vazad", "Vazad Viravid", "Viravid"},
        {"Viravid, Vazad", "Viravid, Vazad", "Vazad Viravid", "Viravid"},
        {"Last, First, Jr.", "Last, First, Jr.", "First, Jr. Last", "Last"},
        {"Smith,", "Smith,", " Smith", "Smith"},
        {",Smith", ",Smith", "Smith ", ""},
        {" \t ", "", " \t ", ""},
        {"", "", "", ""},
        {"  Jane\xC2\xA0 Doe ", "Doe, Jane", "  Jane\xC2\xA0 Doe ", "Doe"},
        {" Doe ,  Jane ", "Doe ,  Jane", "Jane Doe", "Doe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(author_sort_form(c.in), c.sort_form) << '"' << c.in << '"';
        EXPECT_EQ(author_display_form(c.in), c.display_form) << '"' << c.in << '"';
        EXPECT_EQ(open::author_surname(c.in), c.surname) << '"' << c.in << '"';
    }
}

TEST(ReaderNaming, TargetPathJoinsTheCleanedPieces) {
    struct Case {
        std::string title, folder_author, file_author, path;
    };
    // The folder and the file name are cleaned separately. An empty folder author leaves a double
    // slash instead of dropping the level, and an empty title loses the space before the dash
    // because the joined name is trimmed.
    const Case cases[] = {
        {"The Hobbit", "Tolkien, J.R.R.", "J.R.R. Tolkien", "/mnt/onboard/Tolkien, J.R.R/Hobbit, The - J.R.R. Tolkien.kepub.epub"},
        {"F\xC3\xBCnf Freunde", "Doe, Jane", "Jane Doe", "/mnt/onboard/Doe, Jane/Funf Freunde - Jane Doe.kepub.epub"},
        {"", "Doe, Jane", "Jane Doe", "/mnt/onboard/Doe, Jane/- Jane Doe.kepub.epub"},
        {"Dune", "", "Jane Doe", "/mnt/onboard//Dune - Jane Doe.kepub.epub"},
        {"Dune", "", "", "/mnt/onboard//Dune - .kepub.epub"},
        {"Dune: Part 1", "O'Brien, Pat", "Pat O'Brien", "/mnt/onboard/O_Brien, Pat/Dune_ Part 1 - Pat O_Brien.kepub.epub"},
        // The file name is cleaned once more as a whole: the ".." that each
        // piece kept before its own last "." goes.
        {"Vol..2", "Doe, Jane", "x..y", "/mnt/onboard/Doe, Jane/Vol_2 - x_y.kepub.epub"},
        {"../..", "..", "/etc/passwd", "/mnt/onboard/_/___ - _etc_passwd.kepub.epub"},
    };
    for (const auto& c : cases) EXPECT_EQ(target_path(c.title, c.folder_author, c.file_author), c.path) << c.title;
}

// ASCII letters that never form an article, "..", or white space.
std::string letters(std::size_t count, std::size_t offset = 0) {
    std::string text;
    // Cycles through the 24 letters from "b" to "y". The offset shifts the starting point, so that
    // texts used together in one path can be told apart.
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('b' + (offset + i) % 24);
    return text;
}

TEST(ReaderNaming, ALongTitleLosesItsMiddleToTheBudget) {
    // With "Doe, Jane" and "Jane Doe" the relative part takes 32 units besides
    // the title.
    struct Case {
        // The 32 units are "Doe, Jane/" with 10, " - " with 3, "Jane Doe" with 8 and ".kepub.epub"
        // with 11. A title of 140 therefore reaches the limit of 172 exactly.
        std::size_t title_length;
        std::size_t kept_each_side;  // 0: not shortened
    };
    const Case cases[] = {
        {140, 0},   // 172 units: just within
        {141, 65},  // excess 1, cut 10, keep 131 is odd: one more goes
        {143, 66},  // excess 3, cut 10, keep 133
        {144, 67},  // excess 4, cut 10, keep 134
        {200, 70},  // excess 60, keep 140
    };
    for (const auto& c : cases) {
        const std::string title = letters(c.title_length);
        // The expected title is its two ends joined directly, with no mark where the middle was.
        const std::string kept = c.kept_each_side == 0
                                     ? title
                                     : title.substr(0, c.kept_each_side) + title.substr(title.size() - c.kept_each_side);
        const std::string path = target_path(title, "Doe, Jane", "Jane Doe");
        EXPECT_EQ(path, "/mnt/onboard/Doe, Jane/" + kept + " - Jane Doe.kepub.epub") << c.title_length;
    }
    // 185 is the 172 units of the relative part plus 13 for "/mnt/onboard/", which the budget does
    // not count.
    EXPECT_EQ(utf8::utf16_length(target_path(letters(200), "Doe, Jane", "Jane Doe")), 185u);
}

TEST(ReaderNaming, AShortenedTitleKeepsItsMovedArticle) {
    const std::string path = target_path("The " + letters(200), "Doe, Jane", "Jane Doe");
    // "<200 letters>, The" is 205 characters; excess 65, keep 140.
    const std::string moved = letters(200) + ", The";
    EXPECT_EQ(path, "/mnt/onboard/Doe, Jane/" + moved.substr(0, 70) + moved.substr(moved.size() - 70) +
                        " - Jane Doe.kepub.epub");
}

TEST(ReaderNaming, TheBudgetIsCountedInUtf16ButCutInCharacters) {
    std::string title;
    // The title is 200 units long, so with the other 32 it is 60 over the limit. Those 60 are
    // taken off as characters, not units: 40 of the 100 characters remain, or 80 units, and 80 +
    // 32 = 112. No surrogate pair is split.
    for (int i = 0; i < 100; ++i) title += "\xF0\x90\x90\x80";  // U+10400, two units each
    const std::string path = target_path(title, "Doe, Jane", "Jane Doe");
    std::string kept;
    for (int i = 0; i < 40; ++i) kept += "\xF0\x90\x90\x80";
    EXPECT_EQ(path, "/mnt/onboard/Doe, Jane/" + kept + " - Jane Doe.kepub.epub");
    EXPECT_EQ(utf8::utf16_length(path) - 13, 112u);
}

TEST(ReaderNaming, OnlyTheTitleGivesWay) {
    // A title no longer than the cut stays whole, and the path over budget.
    const std::string folder = letters(150), author = letters(150, 7);
    const std::string path = target_path("Dune", folder, author);
    EXPECT_EQ(path, "/mnt/onboard/" + folder + "/Dune - " + author + ".kepub.epub");
    EXPECT_GT(utf8::utf16_length(path), 185u);

    // Folder and author of 156 units together: the cut leaves one character.
    const std::string short_folder = letters(100), short_author = letters(56, 3);
    EXPECT_EQ(target_path(letters(20, 5), short_folder, short_author),
              "/mnt/onboard/" + short_folder + "/" + letters(1, 5) + " - " + short_author + ".kepub.epub");
}

}  // namespace
}  // namespace shelvix::kobo
