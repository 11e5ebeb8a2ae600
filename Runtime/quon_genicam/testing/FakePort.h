/*
 * Range and packet calls on FakePort both end in the same CameraMemory, so a test sees in its
 * registers what the model wrote, and setting the memory's failing switch makes both kinds throw.
 * Public fields supply the variable answers and can be changed between calls. FakeController keeps
 * the property writes it receives for later inspection, and ConnectedCamera ties memory, port,
 * controller and camera object together in the order they depend on each other.
 */
#pragma once
// A board port and a controller without a link: the port's camera is an
// in-memory test camera, and every answer the model asks for is settable.
#include "CameraInterface.h"
#include "ControllerInterface.h"
#include "TestCamera.h"

#include <string>
#include <vector>

namespace quon::genicam::testing {

class FakePort : public IPortInterface {
public:
    explicit FakePort(CameraMemory& memory) : memory(memory) {}

    void ReadRange(void* buffer, uint32_t address, uint32_t length) override { memory.Read(buffer, address, length); }
    void WriteRange(const void* buffer, uint32_t address, uint32_t length) override { memory.Write(buffer, address, length); }
    // Zero returns quietly, so a caller may pass a status without testing it first. Status -5 with
    // the text "read" throws "fake port read failed: -5".
    void ThrowFailure(int32_t status, const char* what, int64_t) override
    {
        if (status != 0)
            throw GenICam::RuntimeException(std::string("fake port ") + what + " failed: " + std::to_string(status));
    }
    int32_t GetLinkRole() override { return LinkRoleMaster; }
    int32_t GetPortIndex() override { return portIndex; }
    int32_t GetAppletPort() override { return portIndex; }
    uint32_t GetCameraLinkId() override { return cameraLinkId; }
    uint32_t GetAppletLinkId() override { return 0; }
    int32_t GetLinkSpeed() override { return linkSpeed; }
    // Setting linkSpeed to -1 is how a test disconnects the port; GetLinkSpeed then reports -1 as
    // well.
    bool IsConnected() override { return linkSpeed != -1; }
    bool IsTransceiverLocked() override { return locked; }
    bool IsLinkConfigRegister(uint64_t) override { return false; }
    int32_t GetControlPacketSize() override { return 1024; }
    int32_t GetStreamPacketSize() override { return 2048; }
    ICameraInfo* GetCameraInfo() override { return &info; }
    void ReadCameraInfo() override {}
    // Reads through GetText, so it is not counted as a transfer and works while the memory is
    // failing. A changed register reaches info only when this is called.
    void ReadUserId() override { info.SetUserId(memory.GetText(RegUserId, 16).c_str()); }
    int32_t LoadXML(std::string& xml, uint32_t index) override
    {
        // Counted before the result is decided, so refused loads count too; those leave xml as it
        // was.
        ++loads;
        if (loadResult != 0)
            return loadResult;
        // An index other than 0 succeeds with an empty text.
        xml = index == 0 ? description : std::string();
        return 0;
    }
    // A failure comes out as the memory's exception, not as a status.
    int32_t ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t) override
    {
        memory.Read(buffer, address, length);
        return 0;
    }
    int32_t WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t) override
    {
        memory.Write(buffer, address, length);
        writeLog_.Record(address, length);
        return 0;
    }

    // Held by reference: the memory must outlive the port.
    CameraMemory& memory;
    CCameraInfo info;
    std::string description = kTestCameraXml;
    int32_t loadResult = 0;
    int loads = 0;
    int32_t portIndex = 2;
    uint32_t cameraLinkId = 0x00050000;
    int32_t linkSpeed = 6250;
    bool locked = true;
};

class FakeController : public IControllerInterface {
public:
    struct SetCall {
        std::string name;
        uint32_t value;
        int32_t type;
        int32_t port;
    };

    void WaitAfterReset() override {}
    void SetEventCallback(ControllerEventCallback, void*) override {}
    void PowerOn(PortMask) override {}
    void PowerOff(PortMask) override {}
    int32_t SwitchDiscoverySelector(uint64_t) override { return 0; }
    uint64_t GetPortMap() override { return kIdentityPortMap; }
    int32_t Discovery(PortMask, int32_t) override { return 0; }
    void ResetPorts() override {}
    int32_t GetProperty(const char*, void*, int32_t, void*) override { return -2000; }
    int32_t SetProperty(const char* name, void* value, int32_t type, void* extra) override
    {
        // Reads four bytes behind both value and extra whatever type says, so neither may be null.
        // The call is recorded even when setResult makes it fail.
        setCalls.push_back({name, *static_cast<uint32_t*>(value), type, *static_cast<int32_t*>(extra)});
        return setResult;
    }
    uint32_t GetPortCount() override { return 0; }
    IPortInterface* GetPort(uint32_t) override { return nullptr; }
    int32_t SetLinkSpeed(uint32_t, int32_t) override { return -2000; }
    int32_t SetControlCoreReset(PortMask, int32_t) override { return -2000; }

    std::vector<SetCall> setCalls;
    int32_t setResult = 0;
};

// A camera object on a fake port with the test camera powered up.
struct ConnectedCamera {
    // Runs after the members are built, so the camera object is constructed while the memory is
    // still all zero.
    ConnectedCamera() { PowerUpTestCamera(memory); }
    // Members are built in this order and destroyed in reverse: port refers to memory, and camera
    // is given pointers to port and controller, so it must stay last.
    CameraMemory memory{TestCameraMemorySize};
    FakePort port{memory};
    FakeController controller;
    CCameraInterface camera{&port, &controller};
};

}  // namespace quon::genicam::testing
