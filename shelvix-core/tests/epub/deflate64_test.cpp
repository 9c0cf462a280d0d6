/*
 * Tests the Deflate64 decoder on streams built bit by bit, aimed at the places where the format
 * differs from Deflate: the long length code and the two extra distance codes. StreamWriter writes
 * the blocks and codes, done returns the bytes, and inflate64 gets them with an output limit. Good
 * streams are compared with output worked out by hand, while broken or oversized ones have to give
 * nullopt. The writer does not check what it is told to write, which is what makes the malformed
 * streams possible.
 */
#include "epub/deflate64.h"

#include <gtest/gtest.h>

#include "test_archives.h"

namespace shelvix::epub {
namespace {

using testing::bytes_of;
using testing::sample_bytes;

// Writes Deflate64 streams bit by bit, with the fixed Huffman code, so a test
// can use exactly the codes it means to check.
class StreamWriter {
public:
    // Plain numbers go least significant bit first, so a value of 1 in two bits is written as 1,
    // then 0.
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) put((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) put((code >> i) & 1);
    }
    // The header is the final flag, followed by the block type in two bits, where 1 means the
    // fixed code.
    void fixed_block(bool last) {
        bits(last ? 1 : 0, 1);
        bits(1, 2);
    }
    void stored_block(bool last, std::string_view data) {
        bits(last ? 1 : 0, 1);
        bits(0, 2);
        // The length of a stored block starts on a byte boundary, so the rest of the header's byte
        // is filled with zeros. The length has 16 bits, which limits data to 65535 bytes; its
        // complement follows as a check.
        align();
        const auto n = static_cast<std::uint32_t>(data.size());
        bits(n, 16);
        bits(~n & 0xFFFF, 16);
        for (char c : data) bits(static_cast<std::uint8_t>(c), 8);
    }
    // The four ranges of the fixed Huffman code. 'x' is 120 and becomes 0x30 + 120 = 0xA8 in eight
    // bits, the end of block (256) is seven zero bits, and 285 is 0xC0 + 5 = 0xC5.
    void symbol(int s) {
        if (s < 144) code(0x30 + s, 8);
        else if (s < 256) code(0x190 + s - 144, 9);
        else if (s < 280) code(s - 256, 7);
        else code(0xC0 + s - 280, 8);
    }
    void literal(char c) { symbol(static_cast<std::uint8_t>(c)); }
    void end_of_block() { symbol(256); }
    // A match given by its codes and extra bits, written as they are.
    void match(int length_symbol, std::uint32_t length_extra, int length_bits, int distance_code,
               std::uint32_t distance_extra, int distance_bits) {
        // The decoder expects exactly this order, with the extra bits of the length before the
        // distance code. Distance codes have a fixed five bits here.
        symbol(length_symbol);
        bits(length_extra, length_bits);
        code(distance_code, 5);
        bits(distance_extra, distance_bits);
    }
    // Works on a copy, and pads a last unfinished byte with zeros.
    Bytes done() {
        Bytes out = bytes_;
        if (used_ != 0) out.push_back(current_);
        return out;
    }

private:
    void put(std::uint32_t bit) {
        // Each byte fills up from its lowest bit.
        current_ |= static_cast<std::uint8_t>(bit << used_);
        if (++used_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    void align() {
        while (used_ != 0) put(0);
    }
    Bytes bytes_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

TEST(Deflate64, LengthCode285CarriesSixteenExtraBits) {
    // Deflate reads code 285 as length 258; Deflate64 as 3 + 16 extra bits.
    for (const std::uint32_t extra : {0u, 255u, 40000u, 65535u}) {
        StreamWriter w;
        w.fixed_block(true);
        w.literal('x');
        // Distance code 0 means one byte back, so the match repeats the 'x'. With extra 40000 its
        // length is 40003, which makes 40004 of them in all.
        w.match(285, extra, 16, 0, 0, 0);
        // This literal only decodes correctly if exactly 16 extra bits were read before it.
        w.literal('!');
        w.end_of_block();
        const std::string expected = std::string(1 + 3 + extra, 'x') + "!";
        EXPECT_EQ(inflate64(w.done(), 1 << 20), bytes_of(expected)) << extra;
    }
}

TEST(Deflate64, DistanceCodes30And31ReachBack64KiB) {
    const std::string history = sample_bytes(65536, 4);
    struct Case {
        int code;
        std::uint32_t extra;
        std::size_t distance;
    };
    // Code 30 starts at 32769 and code 31 at 49153, each with 14 extra bits, so the largest extra,
    // 16383, reaches 49152 and 65536. The last one goes back to the very first byte of the
    // history. Code 29 has 13 extra bits and ends at 32768, the limit of plain Deflate.
    const Case cases[] = {{29, 8191, 32768}, {30, 0, 32769}, {30, 16383, 49152},
                          {31, 0, 49153},    {31, 16383, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        StreamWriter w;
        // Two blocks are needed, since 65536 does not fit in a 16-bit length.
        w.stored_block(false, std::string_view(history).substr(0, 40000));
        w.stored_block(false, std::string_view(history).substr(40000));
        w.fixed_block(true);
        w.match(266, 1, 1, c.code, c.extra, c.code >= 30 ? 14 : 13);  // length 13 + 1
        w.end_of_block();
        const std::string expected =
            history + history.substr(history.size() - c.distance, 14);
        const auto out = inflate64(w.done(), 1 << 20);
        ASSERT_TRUE(out);
        EXPECT_TRUE(*out == bytes_of(expected));
    }
}

TEST(Deflate64, OverlappingCopiesRepeatTheirSource) {
    StreamWriter w;
    w.fixed_block(true);
    for (char c : std::string("abc")) w.literal(c);
    // Only three bytes exist when the copy of ten starts, so it has to read bytes it has just
    // written. A block copy of the source range would not give this result.
    w.match(264, 0, 0, 2, 0, 0);  // length 10, distance 3
    w.end_of_block();
    EXPECT_EQ(inflate64(w.done(), 100), bytes_of("abcabcabcabca"));
}

TEST(Deflate64, MalformedOrOversizedStreamsGiveNothing) {
    const auto stream_of = [](auto write) {
        StreamWriter w;
        write(w);
        return w.done();
    };
    const Bytes good = stream_of([](StreamWriter& w) {
        w.stored_block(false, "hello ");
        w.fixed_block(true);
        w.literal('w');
        // Seven bytes back from the end of "hello w" is its start, so four bytes add "hell" and
        // the output is 11 bytes long.
        w.match(258, 0, 0, 5, 0, 1);  // length 4, distance 7
        w.end_of_block();
    });
    ASSERT_EQ(inflate64(good, 11), bytes_of("hello whell"));

    struct Case {
        const char* what;
        Bytes stream;
        std::size_t limit = 1 << 20;
    };
    // The last byte holds just the end-of-block code: the header, literal and match before it take
    // 3 + 8 + 13 = 24 bits.
    const Bytes cut(good.begin(), good.end() - 1);
    Bytes bad_length = good;
    // Byte 0 is the block header, bytes 1 and 2 hold LEN, and byte 3 is the low half of NLEN.
    bad_length[3] ^= 0x01;  // NLEN no longer the complement of LEN
    const Case cases[] = {
        {"one byte more than allowed", good, 10},
        {"cut short", cut},
        {"empty", {}},
        {"stored length check", bad_length},
        {"no final block", stream_of([](StreamWriter& w) {
             w.fixed_block(false);
             w.literal('a');
             // The block itself is complete, but it was not marked final, so the decoder looks for
             // another one and finds the input at its end.
             w.end_of_block();
         })},
        {"block type 3", stream_of([](StreamWriter& w) { w.bits(0b111, 3); })},
        {"distance before the start", stream_of([](StreamWriter& w) {
             w.fixed_block(true);
             w.literal('a');
             w.match(257, 0, 0, 1, 0, 0);  // distance 2 after one byte
             w.end_of_block();
         })},
        {"fixed length symbol 286", stream_of([](StreamWriter& w) {
             w.fixed_block(true);
             // The fixed code has a bit pattern for 286, though no length belongs to it.
             w.symbol(286);
         })},
        {"dynamic block with an over-subscribed code", stream_of([](StreamWriter& w) {
             w.bits(0b101, 3);  // final, dynamic
             w.bits(0, 5 + 5);
             w.bits(0, 4);  // four code-length codes...
             // One-bit codes leave room for two symbols, so four of them cannot form a prefix
             // code.
             for (int i = 0; i < 4; ++i) w.bits(1, 3);  // ...all one bit long
             w.bits(0, 16);
         })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inflate64(c.stream, c.limit), std::nullopt) << c.what;
    }
}

}  // namespace
}  // namespace shelvix::epub
