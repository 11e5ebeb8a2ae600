// Seed packets: reads and writes of bootstrap registers, features and the
// description, tagged and not.
#include "CxpCamera.h"

#include <string>
#include <vector>

namespace {

std::string packet(bool tagged, std::vector<uint32_t> words)
{
    std::string s;
    // Only bit 0 is ever set, so no seed is marked as damaged.
    s.push_back(tagged ? 1 : 0);
    s.push_back(static_cast<char>(words.size()));
    s.append(reinterpret_cast<const char*>(words.data()), 4 * words.size());
    return s;
}

uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

std::vector<std::string> quonFuzzSeeds()
{
    // On a little-endian host be(4) | 1 is stored as 01 00 00 04: the command code comes first, 0
    // for a read or 1 for a write, then the size in bytes. A tagged packet has one more word in
    // front, its tag byte repeated four times.
    return {
        packet(false, {be(4), 0}),
        packet(true, {0x07070707, be(32), be(0x2000)}),
        packet(false, {be(4) | 1, be(0x6000), be(640)}) + packet(false, {be(4), be(0x6000)}),
        packet(false, {be(4) | 1, be(0x000C), be(1)}) + packet(false, {be(4), be(0x0018)}),
        packet(false, {be(480), be(0x100000)}),
        packet(false, {be(8) | 1, be(0x6018), 0x40c38800, 0}),
        packet(false, {be(4) | 1, be(0x4014), be(0x10048)}),
        packet(false, {be(16) | 1, be(0x20C0), 0x41424344, 0, 0, 0}),
    };
}
