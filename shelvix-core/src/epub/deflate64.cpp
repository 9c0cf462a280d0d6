/*
 * Decodes a raw Deflate64 stream block by block into one growing buffer, which also serves as the
 * window that matches copy from. Each block is either stored bytes or Huffman-coded symbols, and
 * the coded kinds differ only in where their two tables come from before they share one decoding
 * loop. All input passes through a single bit buffer and byte position, so the order of reads is
 * the format itself. Any violation throws Refused, which the entry point turns into an empty
 * result, so partial output never gets out.
 */
#include "epub/deflate64.h"

#include <array>

namespace shelvix::epub {
namespace {

constexpr int max_code_bits = 15;
constexpr int max_length_codes = 286;  // 257..285 as in Deflate
constexpr int max_distance_codes = 32;
// Two more than a dynamic block may use: the fixed code needs symbols 286 and 287 to be complete,
// though codes() refuses them as data.
constexpr int fixed_length_codes = 288;

// Thrown inside the inflater only, for any malformed or oversized stream.
struct Refused {};

// A canonical Huffman code: how many codes of each bit length, and the
// symbols ordered by code.
struct Huffman {
    // count[0] holds the number of symbols without a code, which decode() never looks at.
    std::array<std::uint16_t, max_code_bits + 1> count{};
    std::array<std::uint16_t, fixed_length_codes> symbol{};
};

// Builds the code from symbol bit lengths. Returns the number of unused codes
// (0 for a complete code); refuses an over-subscribed one.
int build(Huffman& h, const std::uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
    // A block of literals alone may come without distance codes. With all counts zero, decode()
    // finds no match and refuses, so the empty table is harmless until used.
    if (h.count[0] == n) return 0;  // no codes: only an error if one is used
    // The number of codes still free at the current length. Lengths {1, 2, 2} give 2 - 1 = 1, then
    // 2 - 2 = 0, a complete code; three one-bit codes give 2 - 3 = -1 and are refused.
    int left = 1;
    for (int len = 1; len <= max_code_bits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) throw Refused{};
    }
    std::array<std::uint16_t, max_code_bits + 1> offsets{};
    // Each length's symbols start where the shorter ones end, and the loop below fills them in
    // symbol order, which is what makes the code canonical.
    for (int len = 1; len < max_code_bits; ++len) offsets[len + 1] = offsets[len] + h.count[len];
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0) h.symbol[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return left;
}

// The one incomplete code allowed: a single symbol coded with one bit.
bool single_bit_code(const Huffman& h) {
    if (h.count[1] != 1) return false;
    for (int len = 2; len <= max_code_bits; ++len) {
        if (h.count[len] != 0) return false;
    }
    return true;
}

constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint16_t distance_base[32] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t distance_extra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,
                                             4, 5, 5, 6, 6, 7, 7,  8,  8,  9,  9,
                                             10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

class Inflater {
public:
    Inflater(std::span<const std::uint8_t> in, std::size_t max_output)
        : in_(in), max_output_(max_output) {}

    // Bytes after the final block stay unread and are no error. The output is moved out, so an
    // Inflater serves for one stream only.
    Bytes run() {
        bool last;
        do {
            last = bits(1) == 1;
            switch (bits(2)) {
                case 0: stored(); break;
                case 1: fixed(); break;
                case 2: dynamic(); break;
                default: throw Refused{};
            }
        } while (!last);
        return std::move(out_);
    }

private:
    // Takes the lowest bits first and loads a byte only when it is needed, so fewer than 8 bits
    // remain buffered after each call. A need of 0 reads nothing and gives 0.
    std::uint32_t bits(int need) {
        while (bit_count_ < need) {
            if (pos_ == in_.size()) throw Refused{};
            bit_buffer_ |= static_cast<std::uint64_t>(in_[pos_++]) << bit_count_;
            bit_count_ += 8;
        }
        const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << need) - 1));
        bit_buffer_ >>= need;
        bit_count_ -= need;
        return value;
    }

    void reserve_output(std::size_t more) {
        // The output never exceeds the limit, because each growth is checked here first, so the
        // subtraction cannot wrap.
        if (more > max_output_ - out_.size()) throw Refused{};
    }

    void stored() {
        // Only bits of the byte already begun can be in the buffer, so clearing it loses no whole
        // byte and pos_ stands at the length field.
        bit_buffer_ = 0;  // the rest of the current byte is padding
        bit_count_ = 0;
        if (in_.size() - pos_ < 4) throw Refused{};
        // Both fields are little-endian: a length of 5 is stored as 05 00 and its complement as FA
        // FF.
        const unsigned len = in_[pos_] | in_[pos_ + 1] << 8;
        const unsigned complement = in_[pos_ + 2] | in_[pos_ + 3] << 8;
        pos_ += 4;
        if (len != (~complement & 0xFFFF)) throw Refused{};
        if (in_.size() - pos_ < len) throw Refused{};
        reserve_output(len);
        out_.insert(out_.end(), in_.begin() + pos_, in_.begin() + pos_ + len);
        pos_ += len;
    }

    // Code bits arrive highest first, so they are taken one at a time. Here first is the lowest
    // code of the current length and index its place in symbol. With lengths {1, 2, 2}, the bits
    // 1, 0 miss at length 1, then reach code 2 with first 2 and index 1, which gives symbol 1.
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= max_code_bits; ++len) {
            code |= static_cast<int>(bits(1));
            const int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw Refused{};  // a code the table does not assign
    }

    void codes(const Huffman& lengths, const Huffman& distances) {
        while (true) {
            const int symbol = decode(lengths);
            if (symbol < 256) {
                reserve_output(1);
                out_.push_back(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return;
            const int length_code = symbol - 257;
            if (length_code >= 29) throw Refused{};
            // Symbol 266 has length code 9, base 13 and one extra bit, so it stands for 13 or 14
            // bytes.
            const std::size_t length = length_base[length_code] + bits(length_extra[length_code]);
            const int distance_code = decode(distances);
            if (distance_code >= max_distance_codes) throw Refused{};
            const std::size_t distance =
                distance_base[distance_code] + bits(distance_extra[distance_code]);
            // A match may not reach back before the first output byte.
            if (distance > out_.size()) throw Refused{};
            reserve_output(length);
            const std::size_t from = out_.size() - distance;
            // Copied byte by byte because source and target may overlap: distance 1 with length 5
            // repeats the last byte five times. Indexing stays valid when push_back reallocates.
            for (std::size_t i = 0; i < length; ++i) out_.push_back(out_[from + i]);
        }
    }

    void fixed() {
        if (!fixed_built_) {
            std::array<std::uint8_t, fixed_length_codes> lengths{};
            for (int i = 0; i < fixed_length_codes; ++i) {
                lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            }
            build(fixed_lengths_, lengths.data(), fixed_length_codes);
            // The 32 distance codes of five bits each fill the code space exactly. The tables are
            // kept for later fixed blocks.
            lengths.fill(5);
            build(fixed_distances_, lengths.data(), max_distance_codes);
            fixed_built_ = true;
        }
        codes(fixed_lengths_, fixed_distances_);
    }

    void dynamic() {
        const int n_lengths = static_cast<int>(bits(5)) + 257;
        const int n_distances = static_cast<int>(bits(5)) + 1;
        const int n_code_lengths = static_cast<int>(bits(4)) + 4;
        if (n_lengths > max_length_codes) throw Refused{};

        static constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::array<std::uint8_t, max_length_codes + max_distance_codes> lengths{};
        // The array is borrowed for the 19 lengths of the code-length code. Those not sent stay 0,
        // and the loop below overwrites all 19, since total is at least 258.
        for (int i = 0; i < n_code_lengths; ++i) lengths[order[i]] = static_cast<std::uint8_t>(bits(3));
        Huffman code_lengths;
        if (build(code_lengths, lengths.data(), 19) != 0) throw Refused{};

        // Both tables' lengths form one sequence, so a repeat may run from the first into the
        // second.
        const int total = n_lengths + n_distances;
        for (int i = 0; i < total;) {
            const int symbol = decode(code_lengths);
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            int repeat;
            if (symbol == 16) {
                if (i == 0) throw Refused{};  // nothing to repeat
                value = lengths[i - 1];
                repeat = 3 + static_cast<int>(bits(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(bits(3));
            } else {
                repeat = 11 + static_cast<int>(bits(7));
            }
            // Keeps a repeat within the announced total, and so within the array.
            if (i + repeat > total) throw Refused{};
            while (repeat-- > 0) lengths[i++] = value;
        }
        if (lengths[256] == 0) throw Refused{};  // no end-of-block code

        Huffman length_code, distance_code;
        // An incomplete code is accepted only when it is a single one-bit code; the distance code
        // below follows the same rule.
        if (build(length_code, lengths.data(), n_lengths) != 0 && !single_bit_code(length_code)) {
            throw Refused{};
        }
        if (build(distance_code, lengths.data() + n_lengths, n_distances) != 0 &&
            !single_bit_code(distance_code)) {
            throw Refused{};
        }
        codes(length_code, distance_code);
    }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::uint64_t bit_buffer_ = 0;
    int bit_count_ = 0;
    std::size_t max_output_;
    Bytes out_;
    bool fixed_built_ = false;
    Huffman fixed_lengths_, fixed_distances_;
};

}  // namespace

std::optional<Bytes> inflate64(std::span<const std::uint8_t> stream, std::size_t max_output) {
    try {
        return Inflater(stream, max_output).run();
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace shelvix::epub
