/*
 * Checks the base64 encoder against short known pairs, against OpenSSL for sizes around a line's
 * edge, and by the exact shape of a 1 MiB input. The encoder returns lines without line ends, so
 * the tests join them to compare the text. Line lengths are checked on the list itself.
 */
#include "kobo/sync/base64_lines.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <numeric>
#include <string>

namespace shelvix::kobo::sync {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The i / 251 term keeps the bytes from repeating every 256: index 0 gives 0, index 256 gives 1792
// + 1, cut to 1.
std::vector<std::uint8_t> counting_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

std::string joined(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string());
}

TEST(Base64Encode, FollowsTheRfcVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(joined(base64_encode(bytes_of(plain))), encoded);
    }
    // Joined text cannot tell no lines from one empty line, so the list itself is checked.
    EXPECT_TRUE(base64_encode({}).empty());
}

// Lines of 76 with the rest last, and the text what OpenSSL's encoder gives.
TEST(Base64Encode, CutsLinesOf76AndAgreesWithOpenSsl) {
    // 57 bytes fill a line exactly (19 groups of 4 characters); 56 fill it with padding, and 58
    // begin a second line.
    for (const std::size_t size : {1u, 56u, 57u, 58u, 114u, 1000u, 1048576u}) {
        SCOPED_TRACE(size);
        const auto bytes = counting_bytes(size);
        const auto lines = base64_encode(bytes);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i].size(), kBase64LineLength);
        ASSERT_FALSE(lines.empty());
        EXPECT_GE(lines.back().size(), 1u);
        EXPECT_LE(lines.back().size(), kBase64LineLength);

        // EVP_EncodeBlock also writes a closing NUL that its result does not count, hence one byte
        // more here and the resize below.
        std::string expected(4 * ((size + 2) / 3) + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(),
                                           static_cast<int>(size));
        expected.resize(static_cast<std::size_t>(length));
        EXPECT_EQ(joined(lines), expected);
    }
}

TEST(Base64Encode, AFullChunkTakesItsKnownShape) {
    const auto lines = base64_encode(counting_bytes(1048576));
    // 349525 groups of 3 and one byte over make 349526 * 4 characters; 18396 full lines take
    // 1398096 of them and leave 8.
    EXPECT_EQ(joined(lines).size(), 1398104u);
    EXPECT_EQ(lines.size(), 18397u);
    EXPECT_EQ(lines.back().size(), 8u);
    EXPECT_TRUE(lines.back().ends_with("=="));
}

}  // namespace
}  // namespace shelvix::kobo::sync
