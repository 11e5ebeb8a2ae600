// Seed byte streams: reads of the bootstrap and of the description file, a
// write of the user-defined name, a rate switch, noise and a damaged frame.
#include "ClSerial.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

uint16_t checksum(const std::string& f, size_t from)
{
    return quon::sim::cl::genCpChecksum(reinterpret_cast<const uint8_t*>(f.data()) + from, f.size() - from);
}

// Stores the low 16 bits of v, high byte first; the bits above are dropped, so callers can pass an
// address unmasked.
void put16(std::string& f, size_t at, uint32_t v)
{
    f[at] = static_cast<char>(v >> 8);
    f[at + 1] = static_cast<char>(v);
}

std::string request(uint16_t command, uint16_t id, uint32_t address, const std::string& scdTail)
{
    std::string f(24, '\0');
    f[0] = 0x01;
    put16(f, 8, 0x4000);
    put16(f, 10, command);
    // The length counts the 8 address bytes and the tail but not the 16 header bytes: "name" gives
    // 12.
    put16(f, 12, static_cast<uint32_t>(8 + scdTail.size()));
    put16(f, 14, id);
    put16(f, 20, address >> 16);
    put16(f, 22, address);
    f += scdTail;
    // Both checksums come last because they cover the fields set above, from byte 6 on; their own
    // bytes lie before that.
    put16(f, 2, checksum(f.substr(0, 16), 6));
    put16(f, 4, checksum(f, 6));
    return f;
}

std::string readOf(uint16_t id, uint32_t address, uint16_t count)
{
    return request(0x0800, id, address, std::string("\0\0", 2) + char(count >> 8) + char(count));
}

}  // namespace

std::vector<std::string> quonFuzzSeeds()
{
    const std::string write = request(0x0802, 3, 0x0184, "name");
    const std::string rate = request(0x0802, 4, 0x1004, std::string("\0\0\0\x10", 4));
    std::string damaged = readOf(5, 0x0004, 64);
    // Byte 27 is the last of the 28, the low byte of the count: 64 becomes 65 after the checksum
    // was taken, so the frame no longer matches it.
    damaged[27] ^= 1;
    // The leading byte sets the write size to 1 plus its value modulo 64: 64, 8, 1 and 17 bytes.
    return {
        std::string(1, '\x3F') + readOf(1, 0x01D8, 8) + readOf(2, 0x100000, 480),
        std::string(1, '\x07') + write + rate + readOf(6, 0x1000, 4),
        std::string(1, '\x00') + "\x55\x01\x00\x77" + damaged + readOf(7, 0x6000, 4),
        std::string(1, '\x10') + request(0x0804, 8, 0, "") + readOf(9, 0x3000, 4),
    };
}
