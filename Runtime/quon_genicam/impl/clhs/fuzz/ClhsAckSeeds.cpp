// Seed acknowledges: a read with data, a write with and without the length
// written, a pending acknowledge, error statuses, a wrong id, a short one.
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Length and id go in low byte first, as the fuzz target reads them, unlike the acknowledge's own
// fields.
std::string input(bool write, uint16_t length, uint16_t id, std::vector<uint8_t> ack)
{
    std::string s{char(write ? 1 : 0), char(length & 0xFF), char(length >> 8), char(id & 0xFF), char(id >> 8)};
    s.append(ack.begin(), ack.end());
    return s;
}

// Builds the 16 header bytes, four words, with each field high byte first; command and id land at
// bytes 10 and 14, where the fuzz target checks them.
std::vector<uint8_t> header(uint16_t status, uint16_t command, uint16_t length, uint16_t id)
{
    return {0x40, 0x50, 0, 0, 0, 1, 0, 0, uint8_t(status >> 8), uint8_t(status), uint8_t(command >> 8),
            uint8_t(command), uint8_t(length >> 8), uint8_t(length), uint8_t(id >> 8), uint8_t(id)};
}

std::vector<uint8_t> with(std::vector<uint8_t> a, std::vector<uint8_t> b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

std::vector<std::string> quonFuzzSeeds()
{
    // The first seed asks for 6 bytes and gets 8, the padding a read allows. Statuses 0x8003 and
    // 0x800B reach different verdicts: final and retry.
    return {
        input(false, 6, 7, with(header(0, 0x0801, 8, 7), {1, 2, 3, 4, 5, 6, 0, 0})),
        input(true, 4, 8, with(header(0, 0x0803, 4, 8), {0, 0, 0, 4})),
        input(true, 4, 9, header(0, 0x0803, 0, 9)),
        input(false, 4, 1, with(header(0, 0x0805, 4, 1), {0, 0, 0, 50})),
        input(false, 4, 2, header(0x8003, 0x0801, 0, 2)),
        input(false, 4, 3, header(0x800B, 0x0801, 0, 3)),
        input(false, 4, 4, header(0, 0x0801, 4, 5)),
        input(false, 4, 4, {0x40, 0x50, 0, 0}),
    };
}
