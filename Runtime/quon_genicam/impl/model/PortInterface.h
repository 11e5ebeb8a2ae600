#pragma once
// The contract of one board port of any link type (CoaXPress, Camera Link
// HS, Camera Link, GigE): the camera's control channel and, through its
// GenApi IPort base, the port that a camera's node map reads and writes.
//
// Implementations: Read and Write go to ReadPacket/WritePacket with the low
// 32 bits of address and length and the link type's fixed time-out. A failed
// transfer must not pass as success: throw a GenICam exception (for example
// GenICam::RuntimeException with the link's error text, or
// GenICam::TimeoutException); the node map hands it to the feature access,
// which reports it as an error code. ReadPacket/WritePacket run under the
// port's own recursive mutex; every getter takes that mutex too. WritePacket
// records every write in the port's write log, failed ones too.
#include "CameraInfo.h"
#include "GenApi.h"

#include <cstdint>
#include <string>

namespace quon::genicam {

// A transfer outside a port's 32-bit camera address space, refused rather
// than wrapped onto another address ("Invalid function argument").
inline constexpr int32_t kErrRangeBeyondAddressSpace = -1991;

// Port mask: bit i stands for board port i.
using PortMask = uint32_t;

// Camera link id and applet link id: master id in bits 16-31, link index in
// bits 0-15; kNoLinkId when the port has none. Link index 0 is the master.
inline constexpr uint32_t kNoLinkId = 0xFFFFFFFFu;
inline constexpr uint32_t LinkMasterId(uint32_t linkId) { return linkId >> 16; }
inline constexpr uint32_t LinkIndex(uint32_t linkId) { return linkId & 0xFFFFu; }

enum LinkRole : int32_t { LinkRoleMaster = 0, LinkRoleExtension = 1, LinkRoleNotConnected = 2 };

// Type codes of named properties.
enum PropertyType : int32_t { PropertyInt32 = 1, PropertyDouble = 2, PropertyText = 3 };

class IPortInterface : public GenApi::IPort {
public:
    // The node map's accesses, in 64 bits as the engine hands them (an
    // address of 2^63 and above comes as a negative number). A range outside
    // the port's 32-bit camera address space fails with the port's
    // exception for kErrRangeBeyondAddressSpace, never wrapped onto another
    // address; the rest goes to the port's own transfer.
    void Read(void* buffer, int64_t address, int64_t length) final;
    void Write(const void* buffer, int64_t address, int64_t length) final;
    virtual int32_t GetLinkRole() = 0;
    virtual int32_t GetPortIndex() = 0;
    virtual int32_t GetAppletPort() = 0;
    virtual uint32_t GetCameraLinkId() = 0;
    virtual uint32_t GetAppletLinkId() = 0;
    // Mbit/s; -1 without a link.
    virtual int32_t GetLinkSpeed() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsTransceiverLocked() = 0;
    // Whether the port's hardware sees the camera's link at this moment, read
    // anew: the link monitor notices a pulled cable only at its next poll, and
    // a transfer that failed in between failed for the lost link. Without
    // any way to tell: true.
    virtual bool HasLinkSignal() { return true; }
    virtual bool IsLinkConfigRegister(uint64_t address) = 0;
    virtual int32_t GetControlPacketSize() = 0;
    virtual int32_t GetStreamPacketSize() = 0;
    // The port's embedded identity record, valid as long as the port lives.
    virtual ICameraInfo* GetCameraInfo() = 0;
    virtual void ReadCameraInfo() = 0;
    virtual void ReadUserId() = 0;
    // Whether ReadUserId reads the camera's identity again; a link that reads
    // it only when the camera is found answers false.
    virtual bool RereadsUserId() { return true; }
    // Replaces xml with the camera's GenICam description (unzipped); 0 or a
    // negative camera-control code.
    virtual int32_t LoadXML(std::string& xml, uint32_t index) = 0;
    // 0 when exactly length bytes moved; a negative code of the link type.
    virtual int32_t ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs) = 0;
    virtual int32_t WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs) = 0;

    // Every port answers read-write to the node map.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    // Every write the port sends is logged, whoever makes it.
    GenApi::PortWriteLog* GetWriteLog() override { return &writeLog_; }

protected:
    // A node-map access within the camera's address space; throws the
    // port's exception when it fails.
    virtual void ReadRange(void* buffer, uint32_t address, uint32_t length) = 0;
    virtual void WriteRange(const void* buffer, uint32_t address, uint32_t length) = 0;
    // Throws the port's exception for a node-map access that failed with
    // status (nothing for 0); address as the node map gave it.
    virtual void ThrowFailure(int32_t status, const char* what, int64_t address) = 0;

    // WritePacket records each write as soon as it is sent, under the port's
    // mutex so the log keeps the order in which writes reach the camera.
    GenApi::PortWriteLog writeLog_;
};

}  // namespace quon::genicam
