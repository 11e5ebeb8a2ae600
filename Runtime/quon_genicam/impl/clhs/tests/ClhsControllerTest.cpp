// The Camera Link HS controller on the simulated board: discovery (resets,
// device ids, pairing with the applet's ports, the discovery selector,
// identities), link events from its monitor thread and the board properties.
#include "ClhsController.h"
#include "ClhsPort.h"
#include "ClhsRig.h"
#include "LogCapture.h"
#include "SimCalls.h"
#include "WaitFor.h"
#include "quon_sim_control.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::genicam {
namespace {

using namespace std::chrono;
using testing::ClhsRig;
using testing::Design;

std::vector<QuonSimClhsRequest> writesTo(const std::vector<QuonSimClhsRequest>& log, uint64_t address)
{
    std::vector<QuonSimClhsRequest> out;
    for (const auto& r : log)
        if (r.command == 0x0802 && r.address == address)
            out.push_back(r);
    return out;
}

class ClhsControllerBoard : public ::testing::TestWithParam<Design> {
protected:
    void open(uint32_t board, bool resetFlag = false)
    {
        rig_ = std::make_unique<ClhsRig>(board, GetParam());
        controller_ = std::make_unique<ClhsController>(rig_->device(), rig_->hap(), resetFlag);
    }
    void TearDown() override
    {
        controller_.reset();
        rig_.reset();
    }
    CClhsPort& port(uint32_t i) { return *static_cast<CClhsPort*>(controller_->GetPort(i)); }
    std::unique_ptr<ClhsRig> rig_;
    std::unique_ptr<ClhsController> controller_;
};

TEST_P(ClhsControllerBoard, DiscoversMasterOnPort1AndExtensionOnPort0)
{
    open(0);
    EXPECT_EQ(controller_->GetBoardKind(), GetParam() == Design::OwnGtxStatus ? 2u : 3u);
    ASSERT_EQ(controller_->GetPortCount(), 2u);
    EXPECT_EQ(controller_->GetPort(2), nullptr);
    ASSERT_EQ(controller_->Discovery(0x3, 0), 0);

    // The device id goes to the master link only: board 0, first id of the table (1).
    EXPECT_TRUE(writesTo(rig_->received(0), 0x10000).empty());
    ASSERT_EQ(writesTo(rig_->received(1), 0x10000).size(), 1u);
    EXPECT_EQ(rig_->link(1).deviceId, 1u);

    EXPECT_EQ(port(1).GetLinkRole(), LinkRoleMaster);
    EXPECT_EQ(port(0).GetLinkRole(), LinkRoleExtension);
    EXPECT_EQ(port(1).GetCameraLinkId(), 0x10000u);
    EXPECT_EQ(port(0).GetCameraLinkId(), 0x10001u);
    // Applet port 0 expects the master link, applet port 1 the extension.
    EXPECT_EQ(port(1).GetAppletPort(), 0);
    EXPECT_EQ(port(0).GetAppletPort(), 1);
    EXPECT_EQ(port(1).GetAppletLinkId(), 0x10000u);
    EXPECT_EQ(port(0).GetAppletLinkId(), 0x10001u);
    EXPECT_EQ(controller_->GetPortMap(), 0x7654320176543201ull);
    EXPECT_EQ(rig_->link(0).ledMode, 8u);
    EXPECT_EQ(rig_->link(1).ledMode, 8u);
    // The camera's response time (100 ms) sets the transmit time-out.
    EXPECT_EQ(port(1).GetCommandTimeout(), 110);

    // The identity of the master link's camera; the extension reads none.
    EXPECT_STREQ(port(1).GetCameraInfo()->GetSerialNumber(), "CLHS-0001");
    EXPECT_STREQ(port(0).GetCameraInfo()->GetSerialNumber(), "");

    // Both ports reach the camera through their mapped channels.
    uint32_t v = 0;
    ASSERT_EQ(port(0).ReadPacket(0x10004, &v, 4, 200), 0);
    EXPECT_EQ(testing::be(v), 1u);
    ASSERT_EQ(port(1).ReadPacket(0x10004, &v, 4, 200), 0);
    EXPECT_EQ(testing::be(v), 0u);

    // Properties of the board ports.
    uint32_t index = 1, value = 7;
    ASSERT_EQ(controller_->GetProperty("CLHSLinkState", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(controller_->GetProperty("MagicValue", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, 0x00010000u);
    ASSERT_EQ(controller_->GetProperty("XmlSize", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, port(1).GetXmlSize());
    EXPECT_GT(value, 0u);
    char url[200];
    std::memset(url, '#', sizeof url);
    ASSERT_EQ(controller_->GetProperty("XmlFile", url, PropertyText, &index), 0);
    const std::string file = port(1).GetXmlFile();
    EXPECT_EQ(std::string(url, file.size()), file);
    EXPECT_EQ(url[file.size()], '\0');
    EXPECT_EQ(url[file.size() + 1], '#');
    EXPECT_EQ(file.rfind("0;0;Local:ManifestXmlFile_", 0), 0u);
    EXPECT_NE(file.find(".zip;"), std::string::npos);
}

TEST_P(ClhsControllerBoard, RefusesMasksAndSpeedsButSetsTheIndicators)
{
    open(0);
    testing::LogCapture capture("quon.genicam.ClhsController=5,*=7");
    EXPECT_EQ(controller_->Discovery(0x1, 0), -1208);
    EXPECT_EQ(rig_->link(0).ledMode, 8u);  // links seen when the controller started
    EXPECT_EQ(controller_->Discovery(0x2, 10000), -1208);
    const auto resetsBefore = rig_->link(1).txRevision;
    rig_->write("ClhsTxRevision_1", 0x1234);
    EXPECT_EQ(controller_->Discovery(0x3, 5000), -1200);
    // Each refusal's record says what to give instead.
    EXPECT_EQ(capture.failures("quon.genicam.ClhsController"),
              (std::vector<std::string>{
                  "Invalid port mask 0x1: a Camera Link HS discovery takes both connectors; scan with 0x3",
                  "Invalid port mask 0x2: a Camera Link HS discovery takes both connectors; scan with 0x3",
                  "Invalid user speed 5000: a Camera Link HS link runs at 10000; give 0 or 10000"}));
    EXPECT_EQ(rig_->link(1).txRevision, 0x1234u);  // nothing was reset
    (void)resetsBefore;
    EXPECT_EQ(controller_->Discovery(0x3, 10000), 0);
}

TEST_P(ClhsControllerBoard, CoreResetOnceUnlessTheFlagAsksAgain)
{
    open(0);
    ASSERT_EQ(controller_->Discovery(0x3, 0), 0);
    EXPECT_EQ(rig_->read("GrabberStatusRead") & 1, 1u);
    // Channel 0 is the master channel unless the environment names others.
    EXPECT_EQ(rig_->link(0).txRevision, 0xB0014u);
    EXPECT_EQ(rig_->link(1).txRevision, 0x30014u);
    // A second discovery skips the core reset but maps the ports again.
    rig_->write("ClhsTxRevision_0", 0x1234);
    ASSERT_EQ(controller_->Discovery(0x3, 0), 0);
    EXPECT_EQ(rig_->link(0).txRevision, 0x1234u);
    EXPECT_EQ(controller_->GetPortMap(), 0x7654320176543201ull);
    EXPECT_EQ(port(1).GetLinkRole(), LinkRoleMaster);

    // A board handle opened with flag bit 0 resets once more, then not again.
    controller_.reset();
    controller_ = std::make_unique<ClhsController>(rig_->device(), rig_->hap(), true);
    rig_->write("ClhsTxRevision_0", 0x1234);
    ASSERT_EQ(controller_->Discovery(0x3, 0), 0);
    EXPECT_EQ(rig_->link(0).txRevision, 0xB0014u);
    rig_->write("ClhsTxRevision_0", 0x1234);
    ASSERT_EQ(controller_->Discovery(0x3, 0), 0);
    EXPECT_EQ(rig_->link(0).txRevision, 0x1234u);
}

// Cases whose road is the same on both designs (and slow) run on one.
class ClhsControllerOneDesign : public ClhsControllerBoard {};

TEST_P(ClhsControllerOneDesign, SilentCameraFailsTheDiscovery)
{
    open(0);
    ASSERT_EQ(quonSimClhsSilent(0, 0, UINT32_MAX), 0);
    EXPECT_EQ(controller_->Discovery(0x3, 0), -1602);
    EXPECT_EQ(rig_->link(1).ledMode, 8u);
}

TEST_P(ClhsControllerBoard, BoardWithoutCamerasKeepsTheIdentitySelector)
{
    open(2);
    ASSERT_EQ(controller_->Discovery(0x3, 0), 0);
    EXPECT_EQ(controller_->GetPortMap(), kIdentityPortMap);
    EXPECT_FALSE(port(0).IsConnected());
    EXPECT_EQ(rig_->link(0).ledMode, 2u);
    uint32_t index = 0, value = 9;
    ASSERT_EQ(controller_->GetProperty("CLHSLinkState", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, 0u);
}

TEST_P(ClhsControllerBoard, CameraWithFewerLinksThanTheAppletExpectsIsALayoutError)
{
    open(3);
    // Applet port 1 waits for an extension link that the one-link camera lacks.
    EXPECT_EQ(controller_->Discovery(0x3, 0), -1206);
    EXPECT_EQ(port(0).GetLinkRole(), LinkRoleMaster);
}

TEST_P(ClhsControllerBoard, PairsTheLinksOnBoardsOtherThanTheFirst)
{
    open(1);
    ASSERT_EQ(controller_->Discovery(0x3, 0), 0);
    EXPECT_EQ(rig_->link(0).deviceId, 0x101u);  // board 1 in the high byte
    EXPECT_EQ(port(0).GetCameraLinkId(), 0x1010000u);
    EXPECT_EQ(port(1).GetCameraLinkId(), 0x1010001u);
    EXPECT_EQ(port(0).GetAppletPort(), 0);
    EXPECT_EQ(port(1).GetAppletPort(), 1);
    EXPECT_EQ(controller_->GetPortMap(), kIdentityPortMap);
    EXPECT_STREQ(port(0).GetCameraInfo()->GetVendorName(), "Second Vendor");
}

struct Events {
    std::mutex mutex;
    std::vector<std::pair<int32_t, PortMask>> seen;
    static void record(int32_t event, PortMask ports, void* context)
    {
        auto* self = static_cast<Events*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->seen.emplace_back(event, ports);
    }
    bool waitFor(size_t count)
    {
        const auto end = steady_clock::now() + seconds(5);
        while (steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (seen.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }
};

TEST_P(ClhsControllerBoard, MonitorReportsLinksThatComeAndGo)
{
    open(0);
    Events events;
    controller_->SetEventCallback(&Events::record, &events);
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, false), 0);
    ASSERT_TRUE(events.waitFor(1));
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, false), 0);
    ASSERT_TRUE(events.waitFor(2));
    // Both come back: one event 0 each time a poll sees a link come, with
    // every port that came since the poll before (normally both at once; a
    // poll between the two plugs splits them).
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, true), 0);
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, true), 0);
    const auto end = steady_clock::now() + seconds(5);
    PortMask up = 0;
    while (up != 0x3 && steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(10));
        std::lock_guard<std::mutex> guard(events.mutex);
        up = 0;
        for (size_t i = 2; i < events.seen.size(); ++i) {
            EXPECT_EQ(events.seen[i].first, ControllerLinksUp);
            EXPECT_EQ(up & events.seen[i].second, 0u) << "a port reported up twice";
            up |= events.seen[i].second;
        }
    }
    EXPECT_EQ(up, 0x3u);
    controller_->SetEventCallback(nullptr, nullptr);
    size_t seen = 0;
    {
        std::lock_guard<std::mutex> guard(events.mutex);
        EXPECT_EQ(events.seen[0], std::make_pair(int32_t{ControllerLinksLost}, PortMask{0x2}));
        EXPECT_EQ(events.seen[1], std::make_pair(int32_t{ControllerLinksLost}, PortMask{0x1}));
        seen = events.seen.size();
    }
    const uint64_t unplugged = testing::latestSimCall();
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, false), 0);
    // A poll reads four registers of a port with a link and one of a port
    // without: after the rest of the poll under way (at most 7 reads), one
    // whole poll that saw the unplug (5) and the start of the next, the
    // poll that saw it has reported what it saw.
    ASSERT_TRUE(testing::within(seconds(5), [&] {
        return testing::simCallsBetween("QHalRegisterRead", 0, unplugged) >= 7 + 5 + 1;
    }));
    std::lock_guard<std::mutex> guard(events.mutex);
    EXPECT_EQ(events.seen.size(), seen) << "an event after the callback was taken away";
}

TEST_P(ClhsControllerBoard, PropertyArgumentsAreChecked)
{
    open(0);
    uint32_t index = 0, value = 0;
    uint32_t far = 2;
    struct Case {
        const char* name;
        void* value;
        int32_t type;
        void* extra;
        int32_t expected;
    };
    const Case cases[] = {
        {"CLHSLinkState", &value, PropertyText, &index, -1990},
        {"CLHSLinkState", &value, PropertyInt32, nullptr, -1991},
        {"CLHSLinkState", &value, PropertyInt32, &far, -1009},
        {"CLHSLinkState", nullptr, PropertyInt32, &index, -1017},
        {"XmlFile", &value, PropertyInt32, &index, -1990},
        {"clhslinkstate", &value, PropertyInt32, &index, -2000},
        {"CLHSLinkDetectionEnable", &value, PropertyInt32, &index, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller_->GetProperty(c.name, c.value, c.type, c.extra), c.expected) << c.name;
    value = 1;
    EXPECT_EQ(controller_->SetProperty("CLHSLinkDetectionEnable", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(controller_->SetProperty("CLHSLinkDetectionEnable", &value, PropertyInt32, &far), -1009);
    EXPECT_EQ(controller_->SetProperty("CLHSLinkState", &value, PropertyInt32, &index), -2000);
    ASSERT_EQ(controller_->GetProperty("CLHSLinkDetectionEnable", &value, PropertyInt32, &index), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(controller_->SetLinkSpeed(0, 10000), -2000);
    EXPECT_EQ(controller_->SetControlCoreReset(3, 0), -2000);
}

INSTANTIATE_TEST_SUITE_P(Designs, ClhsControllerBoard,
                         ::testing::Values(Design::OwnGtxStatus, Design::SharedGtxStatus),
                         [](const auto& info) { return info.param == Design::OwnGtxStatus ? "Own" : "Shared"; });
INSTANTIATE_TEST_SUITE_P(Designs, ClhsControllerOneDesign, ::testing::Values(Design::OwnGtxStatus),
                         [](const auto&) { return "Own"; });

TEST(ClhsControllerWithoutApplet, HasNoPorts)
{
    ClhsRig rig(2);
    ClhsController controller(rig.device(), nullptr, false);
    EXPECT_EQ(controller.GetPortCount(), 0u);
    EXPECT_EQ(controller.GetBoardKind(), 0u);
    EXPECT_EQ(controller.Discovery(0x3, 0), 0);
    uint32_t index = 0, value = 0;
    EXPECT_EQ(controller.GetProperty("CLHSLinkState", &value, PropertyInt32, &index), -1009);
}

}  // namespace
}  // namespace quon::genicam
