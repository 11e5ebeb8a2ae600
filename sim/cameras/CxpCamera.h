// A simulated CoaXPress camera: its register space (bootstrap registers,
// identity texts, manifest, features) and description file, and the camera's
// side of the control channel: a command packet in, the acknowledge out.
// Works on the camera's shared state only; the board side (CxpCore) moves
// the packets and decides what the link lets through.
#pragma once

#include "CxpState.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quon::sim {

struct CameraConfig;

namespace cxp {

// Bootstrap register addresses of the CoaXPress standard.
constexpr uint32_t kStandard = 0x0000;
constexpr uint32_t kRevision = 0x0004;
constexpr uint32_t kManifestSize = 0x0008;
constexpr uint32_t kManifestSelector = 0x000C;
constexpr uint32_t kXmlVersion = 0x0010;
constexpr uint32_t kXmlSchemaVersion = 0x0014;
constexpr uint32_t kXmlUrlAddress = 0x0018;
constexpr uint32_t kDeviceUserId = 0x20C0;
constexpr uint32_t kConnectionReset = 0x4000;
constexpr uint32_t kDeviceConnectionId = 0x4004;
constexpr uint32_t kMasterHostConnectionId = 0x4008;
constexpr uint32_t kControlPacketSizeMax = 0x400C;
constexpr uint32_t kStreamPacketSizeMax = 0x4010;
constexpr uint32_t kConnectionConfig = 0x4014;
constexpr uint32_t kConnectionConfigDefault = 0x4018;
constexpr uint32_t kVersionsSupported = 0x4044;
constexpr uint32_t kVersionUsed = 0x4048;
constexpr uint32_t kMagic = 0xC0A79AE5;

// Feature registers that the built-in description names.
constexpr uint32_t kWidth = 0x6000;
constexpr uint32_t kHeight = 0x6004;
constexpr uint32_t kOffsetX = 0x6008;
constexpr uint32_t kOffsetY = 0x600C;
constexpr uint32_t kPixelFormat = 0x6010;
constexpr uint32_t kExposureTime = 0x6018;  // 8-byte float
constexpr uint32_t kFrameRate = 0x6020;     // 8-byte float
constexpr uint32_t kTriggerMode = 0x6028;
constexpr uint32_t kAcquisitionStart = 0x602C;
constexpr uint32_t kAcquisitionStop = 0x6030;
constexpr uint32_t kSensorWidth = 0x6034;
constexpr uint32_t kSensorHeight = 0x6038;
constexpr uint32_t kReverseX = 0x603C;       // boolean
constexpr uint32_t kBlackLevelRaw = 0x6040;  // signed
constexpr uint32_t kUserSetSave = 0x6044;    // command that takes a while
constexpr uint32_t kTestPendingAck = 0x6048; // write-only
constexpr uint32_t kTestWriteOnlyMode = 0x604C;  // write-only enumeration
constexpr uint32_t kTriggerSoftware = 0x6050;    // write-only command register
constexpr uint32_t kFeatureEnd = 0x6054;

// Acknowledge codes of the control channel.
constexpr uint8_t kAckFinalData = 0x00;
constexpr uint8_t kAckFinal = 0x01;
constexpr uint8_t kAckTentative = 0x02;
constexpr uint8_t kAckWait = 0x04;
constexpr uint8_t kAckInvalidAddress = 0x40;
constexpr uint8_t kAckInvalidData = 0x41;
constexpr uint8_t kAckInvalidOpcode = 0x42;
constexpr uint8_t kAckReadOnly = 0x43;
constexpr uint8_t kAckWriteOnly = 0x44;
constexpr uint8_t kAckSizeTooLarge = 0x45;
constexpr uint8_t kAckIncorrectSize = 0x46;
constexpr uint8_t kAckBadPacket = 0x47;  // failed CRC or malformed: the host sends again

// Bit rate (Mbit/s) of a ConnectionConfig speed code; 0 for an unknown code.
uint32_t rateOfSpeedCode(uint32_t code);
uint32_t speedCodeOfRate(uint32_t rate);

// CRC-32 of the control channel (reflected 0xEDB88320, start 0xFFFFFFFF, no
// final inversion) over whole words in memory order.
uint32_t crc32Words(const uint32_t* words, size_t count);
// The same CRC over bytes (its inverse is the CRC-32 of zip archives).
uint32_t crc32Bytes(const void* data, size_t size);

inline uint32_t byteSwap(uint32_t v) { return __builtin_bswap32(v); }
inline uint32_t repeatByte(uint8_t b) { return b * 0x01010101u; }

// Sets the camera up as the board description places it: registers,
// identity, description file (plain and zipped). Not powered.
void placeCamera(CxpCamera& cam, const CameraConfig& config);
// Power-up: registers back to their defaults except the user-defined name,
// sending at the discovery rate on its master link.
void powerUp(CxpCamera& cam);
void powerDown(CxpCamera& cam);

// What the camera's features say about the frames it sends.
struct StreamFeatures {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint32_t bits = 8;        // of its pixel format
    double frameRateHz = 0;   // AcquisitionFrameRate
    bool triggered = false;   // TriggerMode On: a frame per trigger the board sends
};
StreamFeatures streamFeatures(const CxpCamera& cam);

// Direct access for tests and for the board: false when a byte lies outside
// the camera's memory.
bool peek(const CxpCamera& cam, uint64_t address, void* out, size_t size);
bool poke(CxpCamera& cam, uint64_t address, const void* data, size_t size);

// What the camera makes of one command packet.
struct Answer {
    bool answered = false;          // false: the packet is ignored
    std::vector<uint32_t> words;    // the acknowledge after its packet type
    uint8_t code = 0;
    bool rateChanged = false;       // the acknowledge leaves at a new rate
    std::vector<uint32_t> pending;  // a tentative or wait acknowledge sent first
    uint32_t delayMs = 0;           // the final acknowledge comes this late
};

// A command packet: the words after its packet-type word ([tag], command and
// size, address, data); tagged from the packet type; crcOk false when the
// packet arrived damaged. Executes it and builds the acknowledge. Records
// the packet in the camera's log.
Answer handleCommand(CxpCamera& cam, const uint32_t* words, size_t count, bool tagged, bool crcOk);

}  // namespace cxp
}  // namespace quon::sim
