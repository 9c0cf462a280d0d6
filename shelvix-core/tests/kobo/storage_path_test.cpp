// Which reader paths count as files below the reader's storage.

#include "kobo/storage_path.h"

#include <gtest/gtest.h>

#include <string>

#include "kobo/reader_naming.h"

namespace shelvix::kobo {
namespace {

using namespace std::string_literals;

TEST(StoragePath, FilesBelowTheStorageOnly) {
    struct Case {
        std::string path;
        bool taken;
    };
    const Case cases[] = {
        {"/mnt/onboard/a.epub", true},
        {"/mnt/onboard/Tolkien, J. R. R/Hobbit, The - J. R. R. Tolkien.kepub.epub", true},
        {"/mnt/onboard//Dune - .kepub.epub", true},  // a copy of a book without an author sort
        {"/mnt/onboard/..a/b..c/...epub", true},     // dots inside names lead nowhere
        {"/mnt/onboard/.adds/x.epub", true},
        {"/mnt/onboard/caf\xc3\xa9 \x7f $(x) 'q'.epub", true},
        {"", false},
        {"/mnt/onboard", false},
        {"/mnt/onboard/", false},
        {"/mnt/onboard/Books/", false},  // a folder
        {"/mnt/onboardx/a.epub", false},
        {"mnt/onboard/a.epub", false},
        {"//mnt/onboard/a.epub", false},
        {"/etc/shadow", false},
        {"/mnt/onboard/../../etc/shadow", false},
        {"/mnt/onboard/Books/../../../etc/shadow", false},
        {"/mnt/onboard/./a.epub", false},
        {"/mnt/onboard/Books/..", false},
        {"/mnt/onboard/Books/.", false},
        {"/mnt/onboard/x\n/etc/shadow.epub", false},
        {"/mnt/onboard/a\r.epub", false},
        {"/mnt/onboard/a\tb.epub", false},
        {"/mnt/onboard/a\0b.epub"s, false},
        {"/mnt/onboard/\xff.epub", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_storage_path(c.path), c.taken) << '"' << c.path << '"';
}

// The copy opens what it wrote with the same check: whatever a library's
// names hold, the path a copy takes must pass.
TEST(StoragePath, EveryPathACopyTakesPasses) {
    struct Names {
        std::string title, author_sort, author_name;
    };
    const Names names[] = {
        {"Dune", "Herbert, Frank", "Frank Herbert"},
        {"..", "..", ".."},
        {".", ".", "."},
        {"", "", ""},
        {"../../etc/shadow", "/etc", "x/../y"},
        {"two\nlines\r\t\x01", "x\ny", "\x1f"},
        {"Vol..2", "...", " . "},
        {"\x7f\xc2\x85", "\xc2\x9f", "\xe2\x80\xa8"},
    };
    for (const Names& n : names) {
        const std::string path = target_path(n.title, n.author_sort, n.author_name);
        EXPECT_TRUE(is_storage_path(path)) << '"' << path << '"';
    }
}

}  // namespace
}  // namespace shelvix::kobo
