/*
 * Answers controller and port calls from plain fields, with no hardware behind them: a test sets
 * the fields or calls Connect() and Disconnect(), and the code under test reads them back through
 * IControllerInterface and IPortInterface. Discovery, power and reset requests change no port;
 * they are only counted or recorded for later checks. SetEventCallback() stores the sink that
 * Raise() calls, so it must come before an event that should be seen. Nothing here locks, so a
 * test that changes fields while another thread reads them must order the two itself.
 */
#pragma once
// A controller whose ports answer what the test sets: link roles, camera and
// applet link ids, speeds and transceiver locks, the discovery's result, and
// events raised on request as a link monitor would raise them.
#include "ControllerInterface.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quon::genicam::testing {

class ScriptedPort : public IPortInterface {
public:
    explicit ScriptedPort(int32_t index) : portIndex(index), appletPort(index) {}

    // Reads give zeros at whatever address, and WriteRange() drops its data, so nothing written
    // can be read back.
    void ReadRange(void* buffer, uint32_t, uint32_t length) override { std::memset(buffer, 0, length); }
    void WriteRange(const void*, uint32_t, uint32_t) override {}
    void ThrowFailure(int32_t status, const char* what, int64_t) override
    {
        // Status 0 returns quietly; a nonzero one throws, so -5 with "read" gives "scripted port
        // read failed: -5".
        if (status != 0)
            throw GenICam::RuntimeException(std::string("scripted port ") + what + " failed: " + std::to_string(status));
    }
    int32_t GetLinkRole() override { return role; }
    int32_t GetPortIndex() override { return portIndex; }
    int32_t GetAppletPort() override { return appletPort; }
    uint32_t GetCameraLinkId() override { return cameraLinkId; }
    uint32_t GetAppletLinkId() override { return appletLinkId; }
    int32_t GetLinkSpeed() override { return speed; }
    // Derived from the speed alone: a test that sets speed to -1 directly makes the port
    // unconnected while its role and link ids stay.
    bool IsConnected() override { return speed != -1; }
    bool IsTransceiverLocked() override { return locked; }
    bool IsLinkConfigRegister(uint64_t) override { return false; }
    int32_t GetControlPacketSize() override { return 1024; }
    int32_t GetStreamPacketSize() override { return 2048; }
    ICameraInfo* GetCameraInfo() override { return &info; }
    void ReadCameraInfo() override {}
    void ReadUserId() override { ++userIdReads; }
    int32_t LoadXML(std::string&, uint32_t) override { return -2000; }
    // Returns 0 without touching the buffer, unlike ReadRange(), so the caller's bytes stay as
    // they were.
    int32_t ReadPacket(uint32_t, void*, uint32_t, uint32_t) override { return 0; }
    int32_t WritePacket(uint32_t, const void*, uint32_t, uint32_t) override { return 0; }

    // A link of camera `master`, link index `link`, routed to the applet's
    // camera `appletMaster`, link `appletLink`.
    void Connect(uint32_t master, uint32_t link, int32_t megabits = 6250)
    {
        role = link == 0 ? LinkRoleMaster : LinkRoleExtension;
        // The master fills the upper 16 bits and the link the lower 16: master 1, link 2 gives
        // 0x00010002. A link above 0xFFFF would spill into the master's bits.
        cameraLinkId = master << 16 | link;
        appletLinkId = master << 16 | link;
        speed = megabits;
        locked = true;
    }
    void Disconnect()
    {
        role = LinkRoleNotConnected;
        cameraLinkId = kNoLinkId;
        appletLinkId = kNoLinkId;
        speed = -1;
        locked = false;
    }

    int32_t portIndex;
    int32_t appletPort;
    int32_t role = LinkRoleNotConnected;
    uint32_t cameraLinkId = kNoLinkId;
    uint32_t appletLinkId = kNoLinkId;
    int32_t speed = -1;
    bool locked = false;
    int userIdReads = 0;
    CCameraInfo info;
};

class ScriptedController : public IControllerInterface {
public:
    explicit ScriptedController(uint32_t portCount)
    {
        // A port's index equals its place in the vector, which GetPort() and port() rely on.
        for (uint32_t i = 0; i < portCount; ++i)
            ports.push_back(std::make_unique<ScriptedPort>(static_cast<int32_t>(i)));
    }

    void WaitAfterReset() override { ++waits; }
    void SetEventCallback(ControllerEventCallback callback, void* context) override
    {
        sink = callback;
        sinkContext = context;
    }
    // The parameter hides the member of the same name; the mask is logged in decimal, so mask 5
    // becomes "on 5".
    void PowerOn(PortMask ports) override { powerCalls.push_back("on " + std::to_string(ports)); }
    void PowerOff(PortMask ports) override { powerCalls.push_back("off " + std::to_string(ports)); }
    int32_t SwitchDiscoverySelector(uint64_t selector) override
    {
        portMap = selector;
        return 0;
    }
    uint64_t GetPortMap() override { return portMap; }
    int32_t Discovery(PortMask ports, int32_t speed) override
    {
        lastMask = ports;
        lastSpeed = speed;
        ++discoveries;
        return discoveryResult;
    }
    void ResetPorts() override { ++resets; }
    int32_t GetProperty(const char*, void*, int32_t, void*) override { return -2000; }
    int32_t SetProperty(const char*, void*, int32_t, void*) override { return -2000; }
    uint32_t GetPortCount() override { return static_cast<uint32_t>(ports.size()); }
    // An index past the end gives null here, whereas port() does not check and needs an index
    // below GetPortCount().
    IPortInterface* GetPort(uint32_t index) override { return index < ports.size() ? ports[index].get() : nullptr; }
    int32_t SetLinkSpeed(uint32_t, int32_t) override { return -2000; }
    int32_t SetControlCoreReset(PortMask, int32_t) override { return -2000; }

    ScriptedPort& port(uint32_t index) { return *ports[index]; }
    // What the link monitor would do.
    void Raise(int32_t event, PortMask mask)
    {
        // The sink runs on the caller's thread before Raise() returns; with none set the event is
        // dropped.
        if (sink)
            sink(event, mask, sinkContext);
    }

    std::vector<std::unique_ptr<ScriptedPort>> ports;
    ControllerEventCallback sink = nullptr;
    void* sinkContext = nullptr;
    uint64_t portMap = kIdentityPortMap;
    int32_t discoveryResult = 0;
    PortMask lastMask = 0;
    int32_t lastSpeed = -1;
    int discoveries = 0;
    int resets = 0;
    int waits = 0;
    std::vector<std::string> powerCalls;
};

}  // namespace quon::genicam::testing
