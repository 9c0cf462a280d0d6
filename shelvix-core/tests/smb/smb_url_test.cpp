/*
 * Pins how parse_smb_url cuts a URL into host, share and rest, and which texts it turns away.
 */
#include "smb/smb_url.h"

#include <gtest/gtest.h>

namespace shelvix::smb {
namespace {

TEST(SmbUrl, SplitsHostShareAndRest) {
    struct Case {
        const char* url;
        SmbUrl parts;
    };
    const Case cases[] = {
        {"smb://nas/books/Author/Title (12)/cover.jpg", {"nas", "books", "Author/Title (12)/cover.jpg"}},
        {"smb://nas:1445/books/a", {"nas:1445", "books", "a"}},
        {"smb://nas/books", {"nas", "books", ""}},
        {"smb://nas/", {"nas", "", ""}},
        {"smb://nas//x", {"nas", "", "x"}},
        {"smb:///books/x", {"", "books", "x"}},
        {"smb://NAS/Books/a%20b//c/", {"NAS", "Books", "a%20b//c/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_smb_url(c.url);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.parts);
    }
}

TEST(SmbUrl, RefusesTextsThatAreNoShareLocation) {
    for (const char* url : {"smb://nas", "smb://", "smb:/nas/books", "SMB://nas/books", "file:///x", "",
                            "smb:", "/lib/Author/Book (1)"}) {
        EXPECT_FALSE(parse_smb_url(url)) << url;
    }
}

}  // namespace
}  // namespace shelvix::smb
