/*
 * Checks both directions of a UNC path: unc_text() joins host, share and path into one text, and
 * unc_path() gives the parts as that text reads, or an error that quotes it. The expected parts
 * therefore follow from the separators in the joined text, not from which argument they came in.
 */
#include "smb/unc_path.h"

#include <gtest/gtest.h>

#include <string>

namespace shelvix::smb {
namespace {

TEST(UncPath, BuildsTheShareRelativePath) {
    struct Case {
        std::string host, share, path;
        std::string text;
        std::string inner;
    };
    // Separators are trimmed at the ends of the path, but inside it each slash becomes one
    // backslash and runs are kept. The path a//b\/c thus turns into a\\b\\c, while /a/b/ turns
    // into a\b.
    const Case cases[] = {
        {"nas", "books", "Calibre/Author/Book/cover.jpg", R"(\\nas\books\Calibre\Author\Book\cover.jpg)",
         R"(Calibre\Author\Book\cover.jpg)"},
        {"nas", "books", "", R"(\\nas\books)", ""},
        {"nas", "books", "///", R"(\\nas\books)", ""},
        {"nas", "books", "\\/\\", R"(\\nas\books)", ""},
        {"nas", "books", "/a/b/", R"(\\nas\books\a\b)", R"(a\b)"},
        {"nas", "books", "\\Calibre\\metadata.db", R"(\\nas\books\Calibre\metadata.db)", R"(Calibre\metadata.db)"},
        {"nas", "books", "a//b\\/c", R"(\\nas\books\a\\b\\c)", R"(a\\b\\c)"},
        {"nas", "books", " a / b ", R"(\\nas\books\ a \ b )", R"( a \ b )"},
        {"nas:1445", "books", "", R"(\\nas:1445\books)", ""},
        {"NAS", "Bücher", "Ä/ß", R"(\\NAS\Bücher\Ä\ß)", R"(Ä\ß)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unc_text(c.host, c.share, c.path), c.text);
        const auto parsed = unc_path(c.host, c.share, c.path);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, (UncPath{c.host, c.share, c.inner}));
    }
}

TEST(UncPath, RefusedTextsNameTheTextAndTheReason) {
    using namespace std::string_literals;
    struct Case {
        // These are std::string and the rows use the s suffix because a plain C string would end
        // at the embedded NUL, and "a\0b" would arrive as just "a".
        std::string host, share, path;
        std::string error;
    };
    const Case cases[] = {
        {"", "books", "a", R"(bad UNC \\\books\a: no server name)"},
        {"nas", "", "", R"(bad UNC \\nas\: no share name)"},
        {"nas", "", "a", R"(bad UNC \\nas\\a: no share name)"},
        {"nas", "books", "a\0b"s, "bad UNC \\\\nas\\books\\a\0b: holds a NUL character"s},
        {"n\0as"s, "books", "", "bad UNC \\\\n\0as\\books: holds a NUL character"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto parsed = unc_path(c.host, c.share, c.path);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// Host and share go in as they are; a separator inside one of them is read
// where it stands.
TEST(UncPath, SeparatorsInHostOrShareAreReadAsSeparators) {
    // The joined text is \\nas\books\Calibre\a, so the share ends after "books" and "Calibre"
    // moves to the front of the path.
    const auto parsed = unc_path("nas", "books\\Calibre", "a");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (UncPath{"nas", "books", "Calibre\\a"}));
}

}  // namespace
}  // namespace shelvix::smb
