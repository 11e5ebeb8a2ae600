/*
 * Computes the checksums of control packets and packs or unpacks the small words and texts that
 * the link layers exchange. The CRC functions share one constant table, with the word form handing
 * its length in bytes to the byte form. Both directions of the ConnectionConfig conversion search
 * one speed table, so a rate added there works for writing and reading alike.
 */
#include "protocol/PacketUtils.h"
#include "ReadBounds.h"

#include "FileSizeLimit.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace quon::genicam {
namespace {

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight steps push the index through the shift register one bit at a time, so that
        // Crc32Bytes can later handle a whole byte with one lookup.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();

struct SpeedRow {
    uint32_t code;
    uint32_t mbits;
};
// The speed codes of the CoaXPress standard, searched in this order.
constexpr SpeedRow speedTable[] = {
    {0x28, 1250}, {0x30, 2500}, {0x38, 3125}, {0x40, 5000}, {0x48, 6250}, {0x50, 10000}, {0x58, 12500},
};

}  // namespace

uint32_t GenCpChecksum16(const void* bytes, size_t byteCount, uint32_t initial)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t sum = initial;
    for (size_t i = 0; i + 1 < byteCount; i += 2)
        sum += static_cast<uint32_t>(p[i]) | static_cast<uint32_t>(p[i + 1]) << 8;
    if (byteCount % 2)
        sum += p[byteCount - 1];  // a word whose other byte is zero, as the camera pads it
    // Carries out of the low 16 bits are added back in twice, because the first fold can carry
    // again: 0x1FFFF gives 0x10000, then 0x10001, whose low half 1 is the folded sum. The upper
    // half is not cleared, so callers must take the low 16 bits.
    uint32_t x = (sum >> 16) + (sum & 0xFFFF);
    x = (x >> 16) + x;
    return ~x;
}

uint32_t Crc32Bytes(const void* bytes, size_t byteCount)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Without a final inversion, empty input returns this start value.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < byteCount; ++i)
        crc = (crc >> 8) ^ crcTable[(crc ^ p[i]) & 0xFF];
    return crc;
}

uint32_t Crc32Words(const void* bytes, size_t wordCount) { return Crc32Bytes(bytes, 4 * wordCount); }

uint32_t MakeConnectionConfig(uint32_t mbits, uint32_t links)
{
    // 6250 Mbit/s on 4 links gives 0x00040048. A rate not in the table leaves the code 0, which
    // GetConnectionConfigSpeed reads back as 0.
    uint32_t word = links << 16;
    for (const SpeedRow& row : speedTable)
        if (row.mbits == mbits)
            word |= row.code;
    return word;
}

uint32_t GetConnectionConfigLinks(uint32_t word) { return word >> 16; }

uint32_t GetConnectionConfigSpeed(uint32_t word)
{
    for (const SpeedRow& row : speedTable)
        if (row.code == (word & 0xFFFF))
            return row.mbits;
    return 0;
}

uint64_t MakePortMapWord(std::span<const PortPair> pairs)
{
    if (pairs.empty())
        return kIdentityPortMap;
    // The board port of each applet port and the applet port of each board
    // port; -1 while not taken.
    int boardOf[4] = {-1, -1, -1, -1}, appletOf[4] = {-1, -1, -1, -1};
    const auto take = [&](int applet, int board) {
        boardOf[applet] = board;
        appletOf[board] = applet;
    };
    for (const PortPair& p : pairs) {
        // A port used twice would add two values into one nibble.
        if (p.appletPort < 0 || p.appletPort > 3 || p.boardPort < 0 || p.boardPort > 3 ||
            boardOf[p.appletPort] >= 0 || appletOf[p.boardPort] >= 0)
            continue;
        take(p.appletPort, p.boardPort);
    }
    // Ports left over are paired in order; both sides run out together.
    for (;;) {
        // Each pass takes one port from either side, so the loop ends after at most four. With the
        // single pair applet 0 to board 2, it adds 1 to 0, 2 to 1 and 3 to 3, and the word becomes
        // 0x7654302176543102.
        const int* freeApplet = std::find(boardOf, boardOf + 4, -1);
        const int* freeBoard = std::find(appletOf, appletOf + 4, -1);
        if (freeApplet == boardOf + 4 || freeBoard == appletOf + 4)
            break;
        take(static_cast<int>(freeApplet - boardOf), static_cast<int>(freeBoard - appletOf));
    }
    // The nibbles filled below are zero here and each receives one value from 0 to 3, so the
    // additions cannot carry into a neighbour.
    uint64_t word = 0x7654000076540000ull;
    for (size_t k = 0; k < 4; ++k)
        word += static_cast<uint64_t>(boardOf[k]) << (4 * k);
    for (size_t k = 0; k < 4; ++k)
        word += static_cast<uint64_t>(appletOf[k]) << (32 + 4 * k);
    return word;
}

int FirstUnusedIndex(const uint8_t* bytes, size_t count)
{
    // The bound keeps the index within the int that is returned.
    const size_t limit = std::min<size_t>(count, 0x7FFFFFFF);
    for (size_t i = 0; i < limit; ++i)
        if (bytes[i] != 0xFF)
            return static_cast<int>(i);
    return -1;
}

bool FileExists(const char* name)
{
    if (!name)
        return false;
    std::FILE* f = quon::templates::platform::openReadStream(name, quon::templates::platform::kConfigurationFile, "rb");
    if (!f)
        return false;
    // Only a plain file opens for reading here (no folder).
    (void)quon::templates::platform::closeStream(f);  // read only
    return true;
}

bool HasPositiveValue(const int32_t* values, size_t count)
{
    return values && std::any_of(values, values + count, [](int32_t v) { return v > 0; });
}

uint64_t BigEndianToUInt64(uint32_t high, uint32_t low)
{
    return static_cast<uint64_t>(SwapBytes32(high)) << 32 | SwapBytes32(low);
}

std::string MakeManifestXmlUrl(uint32_t version, bool zip, uint64_t address, uint64_t size)
{
    char url[160];
    // Version 0x01020003 becomes 1.2.3. The longest possible text stays under 80 characters, so
    // the buffer never cuts it.
    std::snprintf(url, sizeof url, "0;0;Local:ManifestXmlFile_%u.%u.%u.%s;%llx;%llx", version >> 24,
                  (version >> 16) & 0xFF, version & 0xFFFF, zip ? "zip" : "xml",
                  static_cast<unsigned long long>(address), static_cast<unsigned long long>(size));
    return url;
}

}  // namespace quon::genicam
