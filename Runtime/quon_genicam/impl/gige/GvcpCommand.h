#pragma once
// GVCP (the GigE Vision control protocol) requests and acknowledges: one
// request in flight, its packet, and the check of the camera's answer. Pure
// bytes in, bytes out; the exchange over UDP belongs to the port.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quon::genicam::gige {

enum GvcpCommandCode : uint16_t {
    kDiscoveryCmd = 0x0002,
    kDiscoveryAck = 0x0003,
    kReadRegCmd = 0x0080,
    kReadRegAck = 0x0081,
    kWriteRegCmd = 0x0082,
    kWriteRegAck = 0x0083,
    kReadMemCmd = 0x0084,
    kReadMemAck = 0x0085,
};

inline constexpr uint8_t kGvcpKey = 0x42;
inline constexpr uint8_t kFlagAckRequired = 0x01;
inline constexpr uint8_t kFlagBroadcastAck = 0x10;
inline constexpr size_t kGvcpHeaderBytes = 8;
inline constexpr size_t kGvcpAckBufferBytes = 1400;

// Codes of the exchange.
inline constexpr int32_t kGvcpNoAck = -1014;
inline constexpr int32_t kGvcpStatus = -1013;
inline constexpr int32_t kGvcpWrongAnswer = -1603;
inline constexpr int32_t kGvcpUnknownCommand = -1008;
inline constexpr int32_t kGvcpNoData = -1017;
inline constexpr int32_t kGvcpBindFailed = -1010;
inline constexpr int32_t kGvcpFailed = -1998;

class GvcpCommand {
public:
    GvcpCommand(uint16_t command, uint32_t address, uint32_t requestId, void* data, uint32_t length, uint8_t flags)
        : data_(data), length_(length), command_(command), address_(address), requestId_(requestId), flags_(flags)
    {
    }
    // The request packet; false for a command the codec does not build.
    bool BuildPacket(std::unique_ptr<uint8_t[]>& packet, size_t& size) const;
    // Checks the acknowledge against the request and copies its data into
    // destination (at most destinationSize bytes, never more than the
    // acknowledge holds); 0, kGvcpNoAck, kGvcpStatus or kGvcpWrongAnswer.
    int32_t ParseAck(const uint8_t* ack, size_t ackSize, void* destination, size_t destinationSize,
                     uint32_t* copied) const;
    uint16_t command() const { return command_; }
    // Status word of the last acknowledge that ParseAck refused for its status.
    uint16_t lastStatus() const { return lastStatus_; }

private:
    void* data_;
    uint32_t length_;
    uint16_t command_;
    uint32_t address_;
    uint32_t requestId_;
    uint8_t flags_;
    mutable uint16_t lastStatus_ = 0;
};

// The fields of a discovery acknowledge the port keeps.
struct DiscoveryInfo {
    uint32_t gvcpVersion = 0;  // major << 16 | minor
    uint32_t deviceMode = 0;
    uint8_t mac[6] = {};
    uint32_t ipConfigOptions = 0;
    uint32_t ipConfigCurrent = 0;
    uint32_t ip = 0, mask = 0, gateway = 0;  // host order
    char vendor[32] = {}, model[32] = {}, version[32] = {}, info[32] = {};
    char serial[17] = {}, userName[17] = {};
};
// Reads the discovery payload (the bytes after the header); false when it
// is shorter than the standard's 248 bytes.
bool parseDiscovery(const uint8_t* payload, size_t size, DiscoveryInfo& out);

// A local description URL: "Local:<name>;<hex address>;<hex size>" (or
// "local:"). False when the text is not local or lacks address or size.
bool parseLocalUrl(const char* url, uint32_t& address, uint32_t& size);

}  // namespace quon::genicam::gige
