#pragma once
// Stateless helpers shared by the link layers and the camera-control API: the
// checksums of the control protocols, the CoaXPress ConnectionConfig word, the
// 64-bit port-map word, error texts and small lookups. Nothing here locks or
// keeps state; everything may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quon::genicam {

// Camera-control codes the codecs return (texts: LookupErrorText).
inline constexpr int32_t kErrTooShort = -1014;         // fewer words than tag and code
inline constexpr int32_t kErrInvalidPointer = -1017;   // null argument
inline constexpr int32_t kErrCorruptCrc = -1601;       // CRC word present and wrong
inline constexpr int32_t kErrInvalidPacket = -1603;    // packet shorter than its form
inline constexpr int32_t kErrCxpIncorrectSize = -70;   // size field and packet length disagree

// GenCP checksum of the Camera Link serial packets: a ones'-complement sum of
// the bytes taken as 16-bit words, first byte low (so the result is already in
// the packet's byte order); an odd last byte is added sign-extended. The
// checksum is the low half of the result.
uint32_t GenCpChecksum16(const void* bytes, size_t byteCount, uint32_t initial);

// CRC-32/JAMCRC (reflected 0xEDB88320, init 0xFFFFFFFF, no final XOR) over
// 4 * wordCount bytes in memory order: the CRC of CoaXPress control packets.
uint32_t Crc32Words(const void* bytes, size_t wordCount);
// The same CRC over any number of bytes.
uint32_t Crc32Bytes(const void* bytes, size_t byteCount);

// CoaXPress ConnectionConfig word: links in bits 16-31, speed code in 0-15.
uint32_t MakeConnectionConfig(uint32_t mbits, uint32_t links);
uint32_t GetConnectionConfigLinks(uint32_t word);
// Bit rate in Mbit/s of the word's speed code; 0 for a code not in the table.
uint32_t GetConnectionConfigSpeed(uint32_t word);

// One route of an applet port (0-3) to a board port (0-3).
struct PortPair {
    int appletPort;
    int boardPort;
};
// Defined here and beside the controller contract, for whichever comes first.
#ifndef QUON_GENICAM_IDENTITY_PORT_MAP
#define QUON_GENICAM_IDENTITY_PORT_MAP
inline constexpr uint64_t kIdentityPortMap = 0x7654321076543210ull;
#endif
// The 64-bit port-map word: nibble i (0-3) the board port of applet port i,
// nibble 8 + j the applet port of board port j, nibbles 4-7 and 12-15 fixed
// at 4, 5, 6, 7. Ports left out are paired lowest free with lowest free.
// Pairs with a value outside 0-3, or naming a port an earlier pair already
// took, are ignored.
uint64_t MakePortMapWord(std::span<const PortPair> pairs);

// Index of the first byte that is not 0xFF; -1 when there is none.
int FirstUnusedIndex(const uint8_t* bytes, size_t count);

// Constant text of a camera-control code; "Unknown Error." for codes without
// a row. Never null, never to be freed.
const char* LookupErrorText(int32_t code);
// A failed transfer's code as a record of the transfer says it, code in
// parentheses: the table's text, but for a link that is not locked (-1202,
// whose table text speaks of a refused stream packet size) what happened to
// the link.
std::string TransferFailureText(int32_t code);

// True when the file can be opened for reading; false for a null name.
bool FileExists(const char* name);

template <class Key, class Value>
struct IdTableRow {
    Key key;
    Value value;
};
// Value of the first row with that key in a table ended by a row of key 0;
// null when none.
template <class Key, class Value>
const Value* LookupIdTable(Key key, const IdTableRow<Key, Value>* table)
{
    for (; table && table->key != Key{}; ++table)
        if (table->key == key)
            return &table->value;
    return nullptr;
}

// True when any of the values is above 0.
bool HasPositiveValue(const int32_t* values, size_t count);

// A 64-bit value from its two halves as received in big-endian byte order.
uint64_t BigEndianToUInt64(uint32_t high, uint32_t low);

// Byte order helpers of the big-endian fields in packet words.
constexpr uint32_t SwapBytes32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Big-endian fields read byte by byte from camera memory (GenCP bootstrap
// registers and manifest entries).
constexpr uint32_t LoadBigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
constexpr uint64_t LoadBigEndian64(const uint8_t* p)
{
    return uint64_t{LoadBigEndian32(p)} << 32 | LoadBigEndian32(p + 4);
}

// The local URL by which a GenCP manifest entry names its description file:
// "0;0;Local:ManifestXmlFile_<major>.<minor>.<subminor>.<xml|zip>;<address>;<size>"
// (version fields from the entry's version word, address and size in hex).
std::string MakeManifestXmlUrl(uint32_t version, bool zip, uint64_t address, uint64_t size);

}  // namespace quon::genicam
