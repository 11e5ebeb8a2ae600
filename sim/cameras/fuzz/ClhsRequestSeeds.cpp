// Seed requests: reads of the bootstrap, the link registers, the features and
// the description; writes of the scratch memory, the device id, a read-only
// register; a request without acknowledge and a short one.
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string request(uint8_t link, uint16_t flags, uint16_t command, uint32_t address, std::vector<uint8_t> payload)
{
    // The length covers the 8 address bytes and the payload without its padding; a read has 4
    // payload bytes, hence 12.
    const uint16_t length = command == 0x0800 ? 12 : static_cast<uint16_t>(payload.size() + 8);
    std::vector<uint8_t> b = {0x40, 0x50, 0, 0, 0, 1, 0, 0, uint8_t(flags >> 8), uint8_t(flags),
                              uint8_t(command >> 8), uint8_t(command), uint8_t(length >> 8), uint8_t(length), 0, 5,
                              0, 0, 0, 0, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                              uint8_t(address)};
    b.insert(b.end(), payload.begin(), payload.end());
    // The fuzz target takes whole words: a 5-byte write makes 29 bytes, padded to 32 and counted
    // as 8 words, while its length field stays 13.
    while (b.size() % 4)
        b.push_back(0);
    // Braces make a string of these two characters; parentheses would select the constructor that
    // repeats one character.
    std::string s{char(link), char(b.size() / 4)};
    s.append(b.begin(), b.end());
    return s;
}

std::vector<uint8_t> readLength(uint16_t n) { return {0, 0, uint8_t(n >> 8), uint8_t(n)}; }

}  // namespace

std::vector<std::string> quonFuzzSeeds()
{
    // The last entry is built by hand because request() makes at least 24 bytes; its two words end
    // before the flags field at byte 8.
    return {
        request(0, 0x4000, 0x0800, 0x0000, readLength(4)) + request(1, 0x4000, 0x0800, 0x10004, readLength(4)),
        request(0, 0x4000, 0x0800, 0x0200, readLength(136)),
        request(0, 0x4000, 0x0800, 0x6000, readLength(8)) + request(0, 0x4000, 0x0800, 0x100000, readLength(992)),
        request(0, 0x4000, 0x0802, 0x1000, {1, 2, 3, 4, 5}) + request(0, 0x4000, 0x0802, 0x10000, {0, 0, 1, 1}),
        request(0, 0x4000, 0x0802, 0x0144, {'X'}) + request(0, 0x4000, 0x0802, 0x6000, {0, 0, 2, 0}),
        request(0, 0x0000, 0x0800, 0x0000, readLength(4)) + request(0, 0xC000, 0x0900, 0x0000, readLength(4)),
        std::string{char(0), char(2), 0x40, 0x50, 0, 0, 0, 1, 0, 0},
    };
}
