/*
 * Exercises reading entries out of real zip archives, from single names up to the chain that leads
 * from container.xml through the package document to the cover image. Most tests pack a small book
 * into a temporary folder, sometimes damage its headers, and then compare the bytes read with
 * those packed, or expect nullopt. Failures are expected to come back as an empty result and not
 * as an exception. The two tests that change the process's locale run in a child process, so the
 * other tests keep theirs.
 */
#include "epub/zip_entry.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <thread>

#include "epub/epub.h"
#include "test_archives.h"
#include "test_library.h"

namespace shelvix::epub {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using shelvix::testing::TempDir;

const std::string cover_opf = package_document(
    R"(<meta name="cover" content="cover"/>)",
    R"(<item id="cover" href="images/cover.jpg" media-type="image/jpeg"/>)");

// The order matters: the encryption test picks the container, the package document and the cover
// by index 0, 1 and 2.
std::vector<Entry> book_with_cover(const std::string& cover) {
    return {{"META-INF/container.xml", container_xml("OEBPS/content.opf")},
            {"OEBPS/content.opf", cover_opf},
            {"OEBPS/images/cover.jpg", cover}};
}

// Copying twice into the same folder would throw, as copy_file does not overwrite by default.
fs::path copy_of_hobbit(const TempDir& dir) {
    const fs::path copy = dir.path() / "hobbit.epub";
    fs::copy_file(shelvix::testing::fixture_library() / "J. R. R. Tolkien" / "The Hobbit (1)" /
                      "The Hobbit - J. R. R. Tolkien.epub",
                  copy);
    return copy;
}

class EveryMethod : public ::testing::TestWithParam<std::string> {};

// All three entries are packed with the method, so finding the cover decompresses three times: the
// container, the package document and the image. The direct read at the end tells a broken entry
// apart from a broken lookup.
TEST_P(EveryMethod, ReadsTheWholeBookWithThatMethod) {
    TempDir dir;
    const fs::path epub = dir.path() / "book.epub";
    const std::string cover = sample_bytes(200 * 1024, 7);
    pack(epub, GetParam(), book_with_cover(cover));
    EXPECT_EQ(opf_path(epub), "OEBPS/content.opf");
    EXPECT_EQ(cover_image(epub), bytes_of(cover));
    EXPECT_EQ(read_entry(epub, "OEBPS/content.opf"), bytes_of(cover_opf));
}

INSTANTIATE_TEST_SUITE_P(ZipEntry, EveryMethod,
                         ::testing::Values("stored", "deflate", "deflate-descriptor", "bzip2",
                                           "lzma", "deflate64", "xz", "zstd"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "deflate-descriptor" becomes "deflatedescriptor".
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST(ZipEntry, Deflate64FilesFrom7ZipComeBackByteForByte) {
    // Repeats further back than 32 KiB need the distance codes Deflate lacks.
    std::string far_repeats;
    const std::string block = sample_bytes(45000, 11);
    // Successive copies of the 45000-byte block are separated by fresh filler of 12000 + 997 * i
    // bytes. They lie 57997 bytes apart at i = 1 and 64976 at i = 8, beyond Deflate's 32 KiB but
    // within Deflate64's 64 KiB window; from i = 9 on they are out of reach of both.
    for (int i = 0; i < 20; ++i) far_repeats += sample_bytes(12000 + 997 * i, 100 + i) + block;
    std::string runs;
    // Runs of 30000 to 69000 equal bytes invite matches far longer than the 258 bytes Deflate can
    // express, and the longest exceed the 65538 of Deflate64 as well.
    for (int i = 0; i < 40; ++i) runs += std::string(30000 + 1000 * i, static_cast<char>(i)) + "|";
    const std::vector<Entry> files = {
        {"far.bin", far_repeats},
        {"runs.bin", runs},
        {"words.txt", sample_bytes(3 << 20, 3)},
        {"tiny.txt", std::string(200, 'q')},
    };
    TempDir dir;
    const fs::path zip = dir.path() / "d64.zip";
    pack(zip, "deflate64", files);
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const auto data = read_entry(zip, file.name);
        ASSERT_TRUE(data);
        EXPECT_TRUE(*data == bytes_of(file.data));  // no megabyte dump on failure
    }
}

TEST(ZipEntry, NamesMatchExactly) {
    TempDir dir;
    const fs::path zip = dir.path() / "names.zip";
    // Two names differ only in case, so a lookup that ignores case could return the wrong one of
    // them.
    pack(zip, "deflate",
         {{"OEBPS/Cover.jpg", "upper"}, {"OEBPS/cover.jpg", "lower"}, {"OEBPS/", ""},
          {"Bilder/Umschlag-\xC3\xA4.jpg", "umlaut"}});
    EXPECT_EQ(read_entry(zip, "OEBPS/Cover.jpg"), bytes_of("upper"));
    EXPECT_EQ(read_entry(zip, "OEBPS/cover.jpg"), bytes_of("lower"));
    EXPECT_EQ(read_entry(zip, "Bilder/Umschlag-\xC3\xA4.jpg"), bytes_of("umlaut"));
    // Each name is a near miss of a stored one: wrong case, folder left out, leading slash,
    // trailing space, "./" prefix, and empty. None may be normalised into a match.
    for (const char* name : {"oebps/cover.jpg", "cover.jpg", "/OEBPS/cover.jpg", "OEBPS/cover.jpg ",
                             "./OEBPS/cover.jpg", ""}) {
        EXPECT_EQ(read_entry(zip, name), std::nullopt) << name;
    }
}

// Run in a process of its own: it sets the process's locale.
bool finds_utf8_name_under_the_c_locale() {
    TempDir dir;
    const fs::path zip = dir.path() / "names.zip";
    const std::string name = "\xE8\xA1\xA8\xE7\xB4\x99/\xE3\x83\x8E.jpg";
    pack(zip, "deflate", {{name, "kana"}});
    // Set after packing, so that only the read runs under the C locale.
    std::setlocale(LC_ALL, "C");
    const bool found = read_entry(zip, name) == bytes_of("kana");
    // Passing nullptr only queries. Asked after the read, it shows whether the lookup left the
    // number formatting changed.
    return found && std::string(std::setlocale(LC_NUMERIC, nullptr)) == "C";
}

// A program started without LANG has the plain C locale; UTF-8 names must
// still be found, and number formatting must stay as it was.
TEST(ZipEntryDeathTest, FindsUtf8NamesUnderTheCLocale) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the test binary
    // The exit code is the only result that crosses back from the child process, so the bool is
    // turned into 0 or 1.
    EXPECT_EXIT(std::exit(finds_utf8_name_under_the_c_locale() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

// Run in a process of its own, like the test above. Covers are read on
// threads of their own while others (the GUI's) may use the character type.
bool reads_a_cover_without_changing_any_other_locale() {
    TempDir dir;
    const fs::path epub = dir.path() / "book.epub";
    const std::string href = "images/Umschlag-\xC3\xA4.jpg";
    pack(epub, "deflate",
         {{"META-INF/container.xml", container_xml("OEBPS/content.opf")},
          {"OEBPS/content.opf", package_document(R"(<meta name="cover" content="cover"/>)",
                                                 R"(<item id="cover" href=")" + href +
                                                     R"(" media-type="image/jpeg"/>)")},
          {"OEBPS/" + href, "umlaut"}});
    std::setlocale(LC_ALL, "C");
    bool ok = true;
    // Reports a failure on stderr and carries on, so one run shows all the conditions that fail;
    // once false, ok stays false.
    const auto check = [&ok](bool condition, const char* what) {
        if (!condition) std::fprintf(stderr, "failed: %s\n", what);
        ok = ok && condition;
    };
    // Joined at once, so ok is not touched by two threads at a time and the checks on the main
    // thread see the state left after the thread's reads.
    std::thread([&] {
        check(cover_image(epub) == bytes_of("umlaut"), "cover read on a thread");
        // A thread's own locale comes back as it was.
        const locale_t own = newlocale(LC_ALL_MASK, "C", locale_t{});
        uselocale(own);
        check(cover_image(epub) == bytes_of("umlaut"), "cover read under a thread's own locale");
        // A zero argument only returns the thread's current locale. Getting the same handle back
        // shows that the read put it back after any switch of its own.
        check(uselocale(locale_t{}) == own, "the thread's own locale restored");
        // The thread must leave the locale before it is freed, since freeing one still in use is
        // undefined.
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(own);
    }).join();
    check(cover_image(epub) == bytes_of("umlaut"), "cover read on the main thread");
    check(std::string(std::setlocale(LC_CTYPE, nullptr)) == "C", "the process's LC_CTYPE unchanged");
    // setlocale reports only the process-wide locale. nl_langinfo follows the calling thread's
    // locale, so it also reveals a uselocale that was not undone.
    check(std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0, "the main thread's character type unchanged");
    return ok;
}

TEST(ZipEntryDeathTest, ReadsUtf8CoverNamesWithoutChangingTheProcessLocale) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the test binary
    EXPECT_EXIT(std::exit(reads_a_cover_without_changing_any_other_locale() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST(ZipEntry, BrokenFilesGiveNothing) {
    TempDir dir;
    const fs::path hobbit = copy_of_hobbit(dir);
    const Bytes whole = file_bytes(hobbit);
    // The length is not checked against the bytes, so it must not exceed their size; the cut at
    // 4000 therefore needs a fixture at least that long.
    const auto write_bytes = [](const fs::path& path, const Bytes& bytes, std::size_t length) {
        write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
    };

    struct Case {
        std::string what;
        fs::path path;
    };
    std::vector<Case> cases;
    // A zip's directory stands at its end, so each cut damages it, down to the last one, which
    // loses a single byte. The cut at 10 does not even leave a whole local header, which takes 30
    // bytes.
    for (const std::size_t cut : {std::size_t{10}, std::size_t{4000}, whole.size() / 2,
                                  whole.size() - 300, whole.size() - 1}) {
        const fs::path path = dir.path() / ("cut" + std::to_string(cut) + ".epub");
        write_bytes(path, whole, cut);
        cases.push_back({"truncated at " + std::to_string(cut), path});
    }
    write_file(dir.path() / "empty.epub", "");
    cases.push_back({"empty", dir.path() / "empty.epub"});
    // The last P and the following K 05 06 form the signature of the end-of-directory record, but
    // only 10 bytes follow where the record needs 18 more. Finding the signature must not be
    // enough.
    write_file(dir.path() / "text.epub", std::string(5000, 'P') + "K\x05\x06 not a zip");
    cases.push_back({"not a zip", dir.path() / "text.epub"});
    cases.push_back({"missing", dir.path() / "missing.epub"});
    cases.push_back({"a folder", dir.path()});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_entry(c.path, "cover_image.jpg"), std::nullopt);
        EXPECT_EQ(cover_image(c.path), std::nullopt);
    }
}

TEST(ZipEntry, AnEncryptedCoverGivesNothing) {
    TempDir dir;
    const fs::path epub = dir.path() / "book.epub";
    const auto entries = book_with_cover(sample_bytes(5000, 1));
    pack(epub, "deflate", {entries[0], entries[1]});
    // The second call adds to the archive, so only the cover is encrypted and the package document
    // remains readable.
    pack(epub, "zipcrypto", {entries[2]});
    EXPECT_EQ(read_entry(epub, "OEBPS/content.opf"), bytes_of(cover_opf));
    EXPECT_EQ(read_entry(epub, "OEBPS/images/cover.jpg"), std::nullopt);
    EXPECT_EQ(cover_image(epub), std::nullopt);
}

TEST(ZipEntry, AWrongCrcGivesNothingWhateverTheMethod) {
    for (const std::string method : {"stored", "deflate", "bzip2", "deflate64", "xz", "zstd"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        const fs::path epub = dir.path() / "book.epub";
        pack(epub, method, book_with_cover(sample_bytes(300 * 1024, 5)));
        // The data itself stays intact and only the recorded checksum is wrong, so decompression
        // succeeds and the comparison alone must reject the entry.
        flip_crc_bit(epub, "OEBPS/images/cover.jpg");
        EXPECT_EQ(read_entry(epub, "OEBPS/images/cover.jpg"), std::nullopt);
        EXPECT_EQ(cover_image(epub), std::nullopt);
        // The damage is confined to one entry; its neighbours must still be readable.
        EXPECT_EQ(read_entry(epub, "OEBPS/content.opf"), bytes_of(cover_opf));
    }
}

TEST(ZipEntry, AnEntryPastTheLimitGivesNothing) {
    TempDir dir;
    const fs::path zip = dir.path() / "sizes.zip";
    const std::string data = sample_bytes(100000, 9);
    for (const std::string method : {"deflate", "deflate64"}) {
        SCOPED_TRACE(method);
        // pack adds to an existing archive, so the one from the previous method has to go first.
        // On the first pass there is none, and remove then simply returns false.
        fs::remove(zip);
        pack(zip, method, {{"entry", data}});
        // The limit is inclusive: 100000 bytes pass with a limit of 100000 and fail with 99999.
        EXPECT_EQ(read_zip_entry(zip, "entry", data.size()), bytes_of(data));
        EXPECT_EQ(read_zip_entry(zip, "entry", data.size() - 1), std::nullopt);
    }
}

// Zeros inflate a thousandfold: the cap must hold whether the headers tell
// the true size or a small lie.
TEST(ZipEntry, AZipBombGivesNothing) {
    const std::size_t past_the_cap = max_entry_bytes + (1 << 20);
    for (const std::string method : {"deflate", "deflate64"}) {
        SCOPED_TRACE(method);
        TempDir dir;
        const fs::path epub = dir.path() / "bomb.epub";
        pack(epub, "stored",
             {{"META-INF/container.xml", container_xml("content.opf")},
              {"content.opf", package_document(R"(<meta name="cover" content="c"/>)",
                                               R"(<item id="c" href="c.jpg"/>)")}});
        pack_zeros(epub, method, "c.jpg", past_the_cap);
        // The archive stays below 1 MiB while its entry inflates to more than the cap, so the
        // file's own size gives no hint of the trouble.
        EXPECT_LT(fs::file_size(epub), 1u << 20);
        EXPECT_EQ(cover_image(epub), std::nullopt);

        // The headers gave the true size until here, which can be refused before inflating. Now
        // they claim 1000 bytes, so the limit has to hold against the output actually produced.
        set_declared_size(epub, "c.jpg", 1000);
        EXPECT_EQ(read_entry(epub, "c.jpg"), std::nullopt);
        EXPECT_EQ(cover_image(epub), std::nullopt);
    }
}

TEST(ZipEntry, AWrongDeclaredSizeGivesNothing) {
    for (const std::string method : {"deflate", "deflate64", "stored"}) {
        // One byte too few and one too many for an entry of 5000 bytes, so neither a short nor a
        // long result may be accepted as close enough.
        for (const std::size_t declared : {std::size_t{4999}, std::size_t{5001}}) {
            SCOPED_TRACE(method + " declared " + std::to_string(declared));
            TempDir dir;
            const fs::path zip = dir.path() / "size.zip";
            pack(zip, method, {{"entry", sample_bytes(5000, 2)}});
            set_declared_size(zip, "entry", declared);
            EXPECT_EQ(read_entry(zip, "entry"), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace shelvix::epub
