#pragma once
// GenCP (GenICam Generic Control Protocol) packets of the two links that carry
// it: the Camera Link HS command channel (packets as 32-bit words for the
// Camera Link HS core) and the Camera Link serial channel (bytes framed by a
// preamble and two checksums). Pure code: no connection state, no I/O. All
// GenCP fields are big-endian; a word's first byte in memory is its least
// significant byte.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon::genicam {

inline constexpr uint32_t kGenCpReadMem = 0x0800;
inline constexpr uint32_t kGenCpReadMemAck = 0x0801;
inline constexpr uint32_t kGenCpWriteMem = 0x0802;
inline constexpr uint32_t kGenCpWriteMemAck = 0x0803;
inline constexpr uint32_t kGenCpPendingAck = 0x0805;

// Header of a Camera Link HS acknowledge; all zero before parsing.
struct ClhsAckHeader {
    uint16_t status = 0;
    uint16_t commandId = 0;
    uint16_t ccdLength = 0;
    uint16_t requestId = 0;
    uint16_t reserved = 0;
    uint16_t dataLength = 0;
    uint16_t pendingTimeout = 0;
};

// One GenCP memory read (0x0800) or write (0x0802) on the Camera Link HS
// command channel.
class CClhsBufferRW {
public:
    // data: the bytes to write (borrowed); length: bytes to read or write.
    CClhsBufferRW(uint32_t addressLow, uint32_t addressHigh, uint32_t command, uint32_t requestId, const uint8_t* data,
                  uint32_t length, bool requestAck, bool resend);
    virtual ~CClhsBufferRW();
    CClhsBufferRW(const CClhsBufferRW&) = delete;
    CClhsBufferRW& operator=(const CClhsBufferRW&) = delete;

    // Replaces words with the request: two prefix words, the command header,
    // the address and the read length or the write data padded to whole
    // words. False for a write without data and for a length the 16-bit
    // length fields cannot carry. Built with the acknowledge ids 0x0801 and
    // 0x0803, the packet has the length field of that acknowledge and
    // nothing after the address.
    bool BuildPacket(std::vector<uint32_t>& words) const;

    // Fills header from an acknowledge (at least 4 words): 0, -1017 for null
    // words, -1603 for fewer than 4. Status, id and prefix are not judged.
    static int32_t ParseAck(const uint32_t* words, size_t count, ClhsAckHeader& header, bool isWrite);

private:
    bool requestAck_;
    bool resend_;
    const uint8_t* data_;
    uint32_t length_;
    uint32_t addressLow_;
    uint32_t addressHigh_;
    uint32_t command_;
    uint32_t requestId_;
};

// One GenCP memory read or write on the Camera Link serial channel.
class CClBufferRW {
public:
    CClBufferRW(uint32_t addressLow, uint32_t addressHigh, uint32_t command, uint32_t requestId, const uint8_t* data,
                uint32_t length);
    virtual ~CClBufferRW();
    CClBufferRW(const CClBufferRW&) = delete;
    CClBufferRW& operator=(const CClBufferRW&) = delete;

    // Replaces bytes with the serial frame: preamble, CCD and SCD checksums,
    // channel 0, request-acknowledge flag, command header, address, then the
    // 4-byte read request or exactly the bytes to write. False for a write
    // without data and for a length the 16-bit fields cannot carry.
    bool BuildPacket(std::vector<uint8_t>& bytes) const;

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t addressLow_;
    uint32_t addressHigh_;
    uint32_t command_;
    uint32_t requestId_;
};

// Bytes received on the Camera Link serial channel (copied at construction).
class CClBufferRet {
public:
    CClBufferRet(const uint8_t* bytes, size_t count);
    virtual ~CClBufferRet();

    // Finds the frame at the first preamble (01 00) of the held bytes: channel
    // 0, complete (16 header bytes and the length they announce) and both
    // checksums right. Only the first preamble position is tried.
    bool ParseAck(size_t& offset, size_t& length) const;

    // Fields of a frame that starts at the first held byte (build the object
    // from exactly the frame ParseAck found); 0 or null when too few bytes
    // are held.
    uint16_t GetLength() const;
    uint16_t GetRequestId() const;
    const uint8_t* GetPayload() const;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace quon::genicam
