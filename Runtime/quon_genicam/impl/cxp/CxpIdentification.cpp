// Who the camera on a CoaXPress port is: its bootstrap registers read into
// the port's identity record, with the CoaXPress version, tag use and packet
// sizes settled between camera, board firmware and applet on the way.
#include "CxpPort.h"

#include "CxpRegisters.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"

#include <cstdio>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

constexpr uint32_t kRevision = 0x0004;
constexpr uint32_t kControlPacketSizeMax = 0x400C;
constexpr uint32_t kStreamPacketSizeMax = 0x4010;
constexpr uint32_t kVersionsSupported = 0x4044;
constexpr uint32_t kVersionUsed = 0x4048;
constexpr uint32_t kAccessTimeoutMs = 200;
constexpr int32_t kVersion20 = 0x20000;
constexpr int32_t kVersion11 = 0x10001;
constexpr int32_t kSupports11 = 2;  // VersionsSupported bit 1
constexpr int32_t kSupports20 = 4;  // VersionsSupported bit 2
// Firmware codes of the CoaXPress version a port speaks.
constexpr int kFirmwareVersion11 = 2;
constexpr int kFirmwareVersion20 = 3;
// Below this a control packet has no room for data after its framing: a
// camera announcing less keeps the port at its present size.
constexpr uint32_t kSmallestControlPacket = 64;

std::string hex(uint32_t v)
{
    char text[12];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// A row of the identity table: the member pointer names the setter that receives the text, so one
// loop can fill different fields.
struct TextRegister {
    uint32_t address;
    uint32_t bytes;
    void (CCameraInfo::*set)(const char*);
    const char* label;
};

}  // namespace

// Swaps the big-endian register into host order. On failure value is not touched, so callers
// preset it.
int32_t CCxpPort::readRegister32(uint32_t address, uint32_t& value)
{
    uint32_t raw = 0;
    const int32_t status = ReadPacket(address, &raw, 4, kAccessTimeoutMs);
    if (status == 0)
        value = __builtin_bswap32(raw);
    return status;
}

int32_t CCxpPort::writeRegister32(uint32_t address, uint32_t value)
{
    const uint32_t raw = __builtin_bswap32(value);
    return WritePacket(address, &raw, 4, kAccessTimeoutMs);
}

// Callers must keep bytes below 260, or no zero is left to end the text; the table's longest entry
// is 32. The text is assigned even when the read failed, so the status has to be checked before it
// is stored.
int32_t CCxpPort::readText(uint32_t address, uint32_t bytes, std::string& text)
{
    // Zero-filled beyond what is read, so the text ends at the first zero.
    char buffer[260] = {};
    const int32_t status = ReadPacket(address, buffer, bytes, kAccessTimeoutMs);
    text = buffer;
    return status;
}

// Picks the highest version both sides can speak, then sets it in the firmware and in the camera.
// Support bits 0x6 give 2.0 with the extensions enabled and 1.1 without them. If neither version
// fits, nothing is written and no version is recorded as used.
void CCxpPort::negotiateVersion()
{
    uint32_t supported = 0;
    const int32_t read = readRegister32(kVersionsSupported, supported);
    if (read == 0)
        cameraInfo_.SetVersionsSupported(static_cast<int32_t>(supported));
    log(2, "", "Versions Supported: 0x" + hex(supported) + " Error code: " + std::to_string(read));

    int firmware = 0;
    int32_t version = 0;
    if (cameraInfo_.IsVersionSupported(kSupports20) && enableCxp2Extensions_) {
        firmware = kFirmwareVersion20;
        version = kVersion20;
    } else if (cameraInfo_.IsVersionSupported(kSupports11)) {
        firmware = kFirmwareVersion11;
        version = kVersion11;
    } else {
        log(4, "", "Version Supported does not include either CXP 1.1 or CXP 2.0");
        return;
    }
    // A firmware failure is logged but does not stop the negotiation; the camera is still told the
    // version.
    if (int32_t code = QHalCameraCtrlSetPortCxpStandardVersion(device_, portIndex_, firmware))
        log(4, "", "Failed to set Version in the Firmware: " + std::to_string(firmware)
                       + " Error code: " + std::to_string(code));
    const int32_t written = writeRegister32(kVersionUsed, static_cast<uint32_t>(version));
    // The version is recorded only once the camera has accepted it, because negotiateTags relies
    // on this value to decide about tags.
    if (written == 0) {
        cameraInfo_.SetVersionUsed(version);
        log(2, "", "Version Used: " + std::to_string(version) + " Error code: 0");
    } else {
        log(4, "", "Failed to set Version Used: " + std::to_string(version)
                       + " Error code: " + std::to_string(written));
    }
}

// Tags need the extensions enabled, a camera settled on version 2.0 and the data queue core. The
// mode is also set when tags are not wanted, which clears one left from an earlier camera.
void CCxpPort::negotiateTags()
{
    const bool wanted = enableCxp2Extensions_ && cameraInfo_.GetVersionUsed() >= kVersion20
        && coreType_ == kCxpDataQueueCore;
    SetTagMode(wanted);
    if (!wanted)
        return;
    // The value does not matter: this is a trial read with tags on. If no answer comes, tags are
    // switched off again so that the following reads can still reach the camera.
    uint32_t ignored = 0;
    if (readRegister32(kVersionUsed, ignored) != 0) {
        SetTagMode(false);
        log(2, "", "Camera failed to respond to packet with tags, reverting to communication without tags");
    }
}

// Reads the camera step by step, and the order counts: the revision decides whether a version is
// negotiated, the version decides about tags, and the remaining accesses run in the mode settled
// by then. A register that fails is logged and the rest are still read. The record's mutex is held
// throughout, packet timeouts included, so others wanting it wait that long.
void CCxpPort::ReadCameraInfo()
{
    std::lock_guard<std::mutex> guard(cameraInfoMutex_);
    // Cleared first, so that a field whose read fails does not keep the value of a camera seen
    // before.
    cameraInfo_.Clear();

    uint32_t revision = 0;
    const int32_t revisionRead = readRegister32(kRevision, revision);
    if (revisionRead == 0)
        cameraInfo_.SetRevision(static_cast<int32_t>(revision));
    else
        revision = 0;
    log(2, "", "Revision: " + std::to_string(revision) + " Error code: " + std::to_string(revisionRead));

    // Versions carry the major number in the upper 16 bits and the minor in the lower, so 0x10001
    // is 1.1 and compares below 0x20000. Such older cameras are not asked for the version
    // registers.
    if (cameraInfo_.GetRevision() >= kVersion20)
        negotiateVersion();
    negotiateTags();

    uint32_t packetSize = 0;
    const int32_t packetRead = readRegister32(kControlPacketSizeMax, packetSize);
    if (packetRead == 0) {
        cameraInfo_.SetControlPacketSizeMax(static_cast<int32_t>(packetSize));
        // The port's mutex is taken inside the record's mutex here; code needing both must keep
        // that order to avoid a deadlock. With a present size of 128, an announced 96 is adopted,
        // while 32 and 256 change nothing.
        RecursiveMutexGuard lock(mutex_.get());
        // The size only ever shrinks; a camera announcing a size too small
        // to carry data is not followed.
        if (packetSize >= kSmallestControlPacket && packetSize < controlPacketSize_)
            controlPacketSize_ = packetSize;
    }
    log(2, "", "Control Packet Size: " + std::to_string(packetSize) + " Error code: " + std::to_string(packetRead));

    // The applet's largest stream packet, told to the camera.
    uint64_t streamPacket = 0;
    // An address of zero or less skips the step, as does a failed read of the applet's register;
    // the camera then keeps its own stream packet size.
    if (registers_->streamPacketSize > 0
        && QHalRegisterRead(device_, registers_->streamPacketSize, &streamPacket) == 0) {
        const int32_t written = writeRegister32(kStreamPacketSizeMax, static_cast<uint32_t>(streamPacket));
        if (written == 0)
            log(2, "", "Stream Packet Size: " + std::to_string(streamPacket) + " Error code: 0");
        else
            log(4, "", "Failed to set Stream Packet Size: " + std::to_string(streamPacket)
                           + " Error code: " + std::to_string(written));
    }

    static const TextRegister kTexts[] = {
        {0x2000, 32, &CCameraInfo::SetVendorName, "Device name: "},
        {0x2020, 32, &CCameraInfo::SetModelName, "Model name: "},
        {0x2040, 32, &CCameraInfo::SetManufacturerInfo, "ManufacturerInfo name: "},
        {0x2070, 32, &CCameraInfo::SetDeviceVersion, "Version: "},
        {0x20B0, 16, &CCameraInfo::SetSerialNumber, "SerialNumber : "},
        {0x20C0, 16, &CCameraInfo::SetUserId, "UserId: "},
        {0x2090, 32, &CCameraInfo::SetFirmwareVersion, "FirmwareVer: "},
    };
    for (const TextRegister& t : kTexts) {
        // DeviceFirmwareVersion is a register of CoaXPress 1.x cameras only.
        if (t.address == 0x2090 && cameraInfo_.GetRevision() > kVersion11)
            continue;
        std::string text;
        const int32_t status = readText(t.address, t.bytes, text);
        // Only a successful read reaches the record; the log line is written either way, with its
        // status code.
        if (status == 0)
            (cameraInfo_.*t.set)(text.c_str());
        log(2, "", t.label + text + " Error code: " + std::to_string(status));
    }
    log(3, "", std::string("Found ") + cameraInfo_.GetVendorName() + " " + cameraInfo_.GetModelName() + " on link "
                   + std::to_string(portIndex_));
}

}  // namespace quon::genicam
