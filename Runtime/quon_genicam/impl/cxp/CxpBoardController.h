/*
 * Joins the CoaXPress controller with discovery by being both the controller and the host that
 * discovery works on. Most host methods forward straight to one port or to the base controller;
 * those that must convert a result are defined out of line. Control enters through Discovery,
 * passes to the discovery_ member and returns through the private host methods, so both sides work
 * on the same ports, mutex, logger and event callback.
 */
#pragma once
// The CoaXPress controller as a board uses it: the bring-up controller with
// discovery and the link monitor, which reach it through ICxpDiscoveryHost.
#include "CxpController.h"
#include "CxpDiscovery.h"

namespace quon::genicam {

// The host interface is inherited privately: only this class can hand itself out as a host, which
// it does when it builds discovery_.
class CxpBoardController final : public CxpController, private ICxpDiscoveryHost {
public:
    // Throws what CxpController throws.
    CxpBoardController(QHalDevice* device, HapDesign* hap);
    // The monitor stops before the ports go.
    ~CxpBoardController() override;

    int32_t Discovery(PortMask ports, int32_t speed) override;
    // The qualified name selects the base version; a plain call would call this override again
    // without end.
    void PowerOn(PortMask ports) override { CxpController::PowerOn(ports); }
    void PowerOff(PortMask ports) override { CxpController::PowerOff(ports); }
    int32_t SwitchDiscoverySelector(uint64_t selector) override
    {
        return CxpController::SwitchDiscoverySelector(selector);
    }

private:
    // ICxpDiscoveryHost: the board.
    int32_t BoardType() override { return boardType_; }
    int32_t BoardIndex() override { return boardIndex_; }
    // This is the same recursive mutex that PowerOn and SetLinkSpeed lock, so a thread already
    // holding it through this reference can still call them.
    templates::platform::RecursiveMutex& Mutex() override { return *mutex_; }
    tools::logging::Logger& Logger() override { return GetLogger(); }
    int32_t Setting(const char* key) override;

    // The ports.
    uint32_t PortCount() override { return static_cast<uint32_t>(portListSize()); }
    // The argument i is a position in the port list, while the result is the port's own index, the
    // one used as bit number in port masks.
    int32_t PortIndex(uint32_t i) override { return port(i)->GetPortIndex(); }
    bool IsConnected(uint32_t i) override { return port(i)->IsConnected(); }
    bool IsTransceiverLocked(uint32_t i) override { return port(i)->IsTransceiverLocked(); }
    int32_t GetLinkRole(uint32_t i) override { return port(i)->GetLinkRole(); }
    uint32_t GetCameraLinkId(uint32_t i) override { return port(i)->GetCameraLinkId(); }
    int32_t GetLinkSpeed(uint32_t i) override { return port(i)->GetLinkSpeed(); }
    void ResetPortState(uint32_t i) override { port(i)->ResetPortState(); }
    void SetLedMode(uint32_t i, int32_t mode) override { port(i)->SetLedMode(mode); }
    void SetTagMode(uint32_t i, bool tagged) override { port(i)->SetTagMode(tagged); }
    void SetUplinkBitRate(uint32_t i, int32_t megabits, bool* changed) override;
    void SetDownlinkBitRate(uint32_t i, int32_t megabits) override { port(i)->SetDownlinkBitRate(megabits); }
    void SetPortControlCoreReset(uint32_t i, int32_t value) override { port(i)->SetControlCoreReset(value); }
    int32_t LockLinksAtSpeed(uint32_t i, int32_t megabits) override { return port(i)->LockLinksAtSpeed(megabits); }
    int32_t ReadPacket(uint32_t i, uint32_t address, void* buffer, uint32_t length, uint32_t ms) override
    {
        return port(i)->ReadPacket(address, buffer, length, ms);
    }
    int32_t WritePacket(uint32_t i, uint32_t address, const void* buffer, uint32_t length, uint32_t ms) override
    {
        return port(i)->WritePacket(address, buffer, length, ms);
    }
    void SetLinkRole(uint32_t i, int32_t role, uint32_t id) override { port(i)->SetLinkRole(role, id); }
    void SetAppletLinkId(uint32_t i, uint32_t id) override { port(i)->SetAppletLinkId(id); }
    void SetAppletPort(uint32_t i, int32_t appletPort) override { port(i)->SetAppletPort(appletPort); }
    void ResolvePortRegisters(uint32_t i, int32_t appletPort) override { port(i)->ResolvePortRegisters(appletPort); }
    void ReadCameraInfo(uint32_t i) override { port(i)->ReadCameraInfo(); }
    void ReadXmlLocation(uint32_t i) override { port(i)->ReadXmlLocation(); }

    // The controller.
    void ResetAllPorts() override { CxpController::ResetAllPorts(0xF); }
    int32_t PowerStatus(int32_t boardPort, int32_t* status) override;
    void SetUplinkSpeed(PortMask ports, int32_t megabits, bool* changed) override;
    void LockPortsAtSpeed(PortMask ports, int32_t megabits, PortMask* locked) override
    {
        CxpController::LockPortsAtSpeed(ports, megabits, locked);
    }
    uint32_t CountAppletLinks(uint32_t id) override { return CxpController::CountAppletLinks(id); }
    uint32_t CountCameraPorts(uint32_t id) override { return CxpController::CountCameraPorts(id); }
    // Saves the reset states that RestoreControlCores writes back, so the two calls belong
    // together in this order.
    void HoldControlCores(int32_t value) override { CxpController::HoldControlCores(value); }
    void RestoreControlCores(uint64_t selector) override { CxpController::RestoreControlCores(selector); }
    // The type is qualified because both base classes have a nested AppletLink.
    std::vector<ICxpDiscoveryHost::AppletLink> AppletLinks() override;
    uint32_t AppletCameraId(uint32_t slot) override;
    void RaiseEvent(int32_t event, PortMask ports) override;

    // Built after the base controller, so ports and settings exist by then, and destroyed before
    // it. It keeps to this one object, whose address must therefore stay the same.
    CxpDiscovery discovery_{*this};
};

}  // namespace quon::genicam
