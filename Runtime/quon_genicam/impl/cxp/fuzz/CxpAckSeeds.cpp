// Seed acknowledges: final with payload (with and without CRC word), final,
// wait, tentative, errors, tagged and not.
#include <string>
#include <vector>

namespace {

std::string input(uint8_t flags, uint8_t tag, uint8_t words, std::vector<uint32_t> ack)
{
    std::string s{char(flags), char(tag), char(words)};
    s.append(reinterpret_cast<const char*>(ack.data()), 4 * ack.size());
    return s;
}

uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

std::vector<std::string> quonFuzzSeeds()
{
    return {
        input(0, 0, 1, {0, be(4), 0xE59AA7C0}),
        input(2, 0, 2, {0, be(8), 1, 2, 0x12345678}),
        input(1, 7, 1, {0x07070707, 0, be(4), 0xE59AA7C0}),
        input(4, 0, 1, {0x01010101}),
        input(0, 0, 1, {0x04040404, 0, be(3000), 0, be(4), 5}),
        input(3, 9, 1, {0x09090909, 0x02020202, 0, 0x09090909, 0x01010101, 0}),
        input(0, 0, 1, {0x47474747, 0x40404040}),
    };
}
