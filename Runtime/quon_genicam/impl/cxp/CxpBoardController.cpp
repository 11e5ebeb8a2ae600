/*
 * Connects discovery to the bring-up controller. Calls from outside start a discovery run, and
 * discovery calls back through the host methods, which adapt the controller's port masks and link
 * records to the forms discovery expects. Events raised on the way go out through the callback
 * holder the controller keeps.
 */
#include "CxpBoardController.h"

#include "TweakProperties.h"

#include <string_view>

namespace quon::genicam {

CxpBoardController::CxpBoardController(QHalDevice* device, HapDesign* hap) : CxpController(device, hap) {}

// The monitor is stopped in the body, while discovery_, the ports and this class's overrides still
// exist for it to call.
CxpBoardController::~CxpBoardController() { discovery_.StopMonitor(); }

int32_t CxpBoardController::Discovery(PortMask ports, int32_t speed) { return discovery_.Run(ports, speed); }

// The poll interval comes back as clamped to 1..1000 ms, not as configured. Keys not listed here
// are read anew on each call. The key must not be null.
int32_t CxpBoardController::Setting(const char* key)
{
    // The controller read its waits once, at construction.
    const std::string_view name = key;
    if (name == "CXP::NumResetAttemptsOnPortTrip")
        return numResetAttemptsOnPortTrip_;
    if (name == "CXP::WaitAfterTripReset")
        return waitAfterTripReset_;
    if (name == "CXP::WaitAfterUplinkSpeedReset")
        return waitAfterUplinkSpeedReset_;
    if (name == "CXP::WaitAfterLinkResetOnEachPort")
        return waitAfterLinkResetOnEachPort_;
    if (name == "CXP::WaitAfterLinkResetDone")
        return waitAfterLinkResetDone_;
    if (name == "CXP::WaitAfterCameraConfigDone")
        return waitAfterCameraConfigDone_;
    if (name == "CXP::ReadyThreadSleepTimeMs")
        return static_cast<int32_t>(pollIntervalMs_);
    return templates::platform::readTweakInt(key);
}

// The flag is only ever set, so a caller can collect it over several ports; it must start as
// false.
void CxpBoardController::SetUplinkBitRate(uint32_t i, int32_t megabits, bool* changed)
{
    bool portChanged = false;
    port(i)->SetUplinkBitRate(megabits, &portChanged);
    if (changed && portChanged)
        *changed = true;
}

int32_t CxpBoardController::PowerStatus(int32_t boardPort, int32_t* status)
{
    return GetProperty("CxpPowerStatus", status, PropertyInt32, &boardPort);
}

void CxpBoardController::SetUplinkSpeed(PortMask ports, int32_t megabits, bool* changed)
{
    // Must start at 0, because the base method only adds bits.
    PortMask changedPorts = 0;
    CxpController::SetUplinkSpeed(ports, megabits, &changedPorts);
    if (changed && changedPorts)
        *changed = true;
}

std::vector<ICxpDiscoveryHost::AppletLink> CxpBoardController::AppletLinks()
{
    std::vector<ICxpDiscoveryHost::AppletLink> links;
    for (const CxpController::AppletLink& link : GetAppletLinks())
        links.push_back({link.boardPort, link.appletLinkId});
    return links;
}

// Slots past the end wrap around: a slot equal to the table's size gives entry 0 again.
uint32_t CxpBoardController::AppletCameraId(uint32_t slot)
{
    return static_cast<uint32_t>(appletCameraIds_[slot % appletCameraIds_.size()]);
}

void CxpBoardController::RaiseEvent(int32_t event, PortMask ports)
{
    events_.Raise(event, ports);
}

}  // namespace quon::genicam
