/*
 * Packs bytes into a single deflate block with the fixed Huffman codes. deflateFixed goes through
 * the input greedily: it follows a chain of earlier places with the same three-byte hash, takes
 * the longest repeat found, and writes a length and distance through match or a plain byte through
 * symbol. Both end in a BitWriter, which gathers the bits and gives its string away in finish, so
 * it serves one stream.
 */
#include "Deflate.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quon::sim::cxp {

namespace {

constexpr uint32_t kWindow = 32768;
constexpr uint32_t kLongest = 258;
constexpr uint32_t kShortest = 3;
constexpr int kCandidates = 64;  // earlier places tried per position
constexpr uint32_t kHashBits = 15;

// Entry k is the shortest length of symbol 257 + k; the extra bits that follow the symbol add to
// it. Length 258 has a symbol of its own without extra bits.
constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits go out from the least significant end of each byte; Huffman codes
// from their most significant bit.
class BitWriter {
public:
    // Fewer than 8 bits wait between calls, so pending_ has room for any count up to 32. The value
    // is not masked: a bit set above count would spoil what is written next.
    void bits(uint32_t value, int count)
    {
        pending_ |= uint64_t{value} << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_.push_back(static_cast<char>(pending_ & 0xFF));
            pending_ >>= 8;
            filled_ -= 8;
        }
    }
    void code(uint32_t code, int length)
    {
        // The first code bit must end up lowest: 0x30 in 8 bits (00110000) goes out as 0x0C
        // (00001100).
        uint32_t reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1) << (length - 1 - i);
        bits(reversed, length);
    }
    std::string finish()
    {
        if (filled_ > 0)
            out_.push_back(static_cast<char>(pending_ & 0xFF));
        filled_ = 0;
        pending_ = 0;
        return std::move(out_);
    }

private:
    std::string out_;
    uint64_t pending_ = 0;
    int filled_ = 0;
};

// A literal (0-255), the end of the block (256) or a length's symbol (257-285) in the fixed code.
void symbol(BitWriter& out, uint32_t s)
{
    if (s < 144)
        out.code(0x30 + s, 8);
    else if (s < 256)
        out.code(0x190 + (s - 144), 9);
    else if (s < 280)
        out.code(s - 256, 7);
    else
        out.code(0xC0 + (s - 280), 8);
}

// Needs a length of at least 3 and a distance of at least 1, the first table entries, or the
// searches run below index 0. Length 20 at distance 100 becomes symbol 269 (base 19) with extra
// value 1, then distance code 13 (base 97) with extra value 3.
void match(BitWriter& out, uint32_t length, uint32_t distance)
{
    uint32_t k = sizeof kLengthBase / sizeof kLengthBase[0] - 1;
    while (kLengthBase[k] > length)
        --k;
    symbol(out, 257 + k);
    out.bits(length - kLengthBase[k], kLengthExtra[k]);
    uint32_t d = sizeof kDistanceBase / sizeof kDistanceBase[0] - 1;
    while (kDistanceBase[d] > distance)
        --d;
    out.code(d, 5);
    out.bits(distance - kDistanceBase[d], kDistanceExtra[d]);
}

}  // namespace

std::string deflateFixed(const std::string& data)
{
    const auto* in = reinterpret_cast<const uint8_t*>(data.data());
    const uint32_t size = static_cast<uint32_t>(data.size());
    // head: the latest place (plus one) of each hash; previous: the place
    // before it with the same hash, by place within the window.
    std::vector<uint32_t> head(1u << kHashBits, 0);
    std::vector<uint32_t> previous(kWindow, 0);
    auto hashAt = [&](uint32_t at) {
        return ((uint32_t{in[at]} << 10) ^ (uint32_t{in[at + 1]} << 5) ^ in[at + 2]) & ((1u << kHashBits) - 1);
    };
    auto remember = [&](uint32_t at) {
        // The last two places have no three bytes to hash.
        if (at + kShortest > size)
            return;
        const uint32_t h = hashAt(at);
        previous[at % kWindow] = head[h];
        head[h] = at + 1;
    };

    BitWriter out;
    out.bits(1, 1);  // the last block
    out.bits(1, 2);  // fixed codes
    uint32_t at = 0;
    while (at < size) {
        uint32_t bestLength = 0;
        uint32_t bestDistance = 0;
        if (at + kShortest <= size) {
            const uint32_t most = std::min(kLongest, size - at);
            uint32_t candidate = head[hashAt(at)];
            for (int tries = 0; candidate > 0 && tries < kCandidates; ++tries) {
                const uint32_t from = candidate - 1;
                if (at - from > kWindow - 1 || from >= at)
                    break;
                uint32_t length = 0;
                // The earlier copy may run into the bytes being packed: ten equal bytes become one
                // literal and a repeat of length 9 at distance 1.
                while (length < most && in[from + length] == in[at + length])
                    ++length;
                // The chain runs from the newest place back, so the nearest one wins a tie.
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = at - from;
                    if (length == most)
                        break;
                }
                const uint32_t before = previous[from % kWindow];
                if (before == 0 || before - 1 >= from)
                    break;  // older than the window: its slot was taken since
                candidate = before;
            }
        }
        // Different bytes can share a hash, so a candidate may match in fewer than three bytes,
        // which has no length symbol.
        if (bestLength >= kShortest) {
            match(out, bestLength, bestDistance);
            // Places inside the repeat are remembered too, so that later repeats can start there.
            for (uint32_t i = 0; i < bestLength; ++i)
                remember(at + i);
            at += bestLength;
        } else {
            symbol(out, in[at]);
            remember(at);
            ++at;
        }
    }
    // Empty input comes straight here: three header bits and seven zero bits, padded to the bytes
    // 03 00.
    symbol(out, 256);
    return out.finish();
}

}  // namespace quon::sim::cxp
