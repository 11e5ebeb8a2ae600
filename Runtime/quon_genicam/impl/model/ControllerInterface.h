#pragma once
// The contract of a board's controller of any link type: it owns the board's
// ports, runs discovery and reports link changes from its own monitor thread.
#include "PortInterface.h"

#include <cstdint>

namespace quon::genicam {

// Event 0: links came up on the ports of the mask; 1: links were lost.
using ControllerEventCallback = void (*)(int32_t event, PortMask ports, void* context);
enum ControllerEvent : int32_t { ControllerLinksUp = 0, ControllerLinksLost = 1 };

// Identity of the port-map word: board port i feeds applet port i.
// Defined here and beside the controller contract, for whichever comes first.
#ifndef QUON_GENICAM_IDENTITY_PORT_MAP
#define QUON_GENICAM_IDENTITY_PORT_MAP
inline constexpr uint64_t kIdentityPortMap = 0x7654321076543210ull;
#endif

class IControllerInterface {
public:
    virtual ~IControllerInterface() = default;
    // Returns once the ports may be used after ResetPorts.
    virtual void WaitAfterReset() = 0;
    // Kept for every later event; a second call replaces the first.
    virtual void SetEventCallback(ControllerEventCallback callback, void* context) = 0;
    virtual void PowerOn(PortMask ports) = 0;
    virtual void PowerOff(PortMask ports) = 0;
    virtual int32_t SwitchDiscoverySelector(uint64_t selector) = 0;
    virtual uint64_t GetPortMap() = 0;
    // 0 success; -1206 cameras found in another layout (callers take it as
    // success); other negative codes fail.
    virtual int32_t Discovery(PortMask ports, int32_t speed) = 0;
    virtual void ResetPorts() = 0;
    // -1017 null value, -1990 wrong type code, -2000 a name it does not know.
    virtual int32_t GetProperty(const char* name, void* value, int32_t type, void* extra) = 0;
    virtual int32_t SetProperty(const char* name, void* value, int32_t type, void* extra) = 0;
    virtual uint32_t GetPortCount() = 0;
    // Null for an index not below the count. The controller owns its ports.
    virtual IPortInterface* GetPort(uint32_t index) = 0;
    virtual int32_t SetLinkSpeed(uint32_t port, int32_t speed) = 0;
    virtual int32_t SetControlCoreReset(PortMask ports, int32_t value) = 0;
};

}  // namespace quon::genicam
