// Board and camera properties of a Camera Link HS board through the exports:
// the simulated camera has its master link on port 1 and an extension link
// on port 0. The controller's table answers before the board object's names,
// the camera's link table shows both links, and the link configuration (a
// CoaXPress matter) is refused.
#include "BoardProperties.h"
#include "Timing.h"
#include "ClhsRig.h"
#include "LibraryInitController.h"
#include "quon_sim_control.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace quon::genicam {
namespace {

using namespace std::chrono;
using testing::ClhsRig;

class ClhsProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        record.device = rig.device();
        record.hapHandle = rig.hap();
        ASSERT_EQ(Qgc_initBoardEx(&record, 0, &board, 0x3, 0), 0);
    }
    void TearDown() override
    {
        Qgc_freeBoard(board);
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
    int32_t get(const char* name, void* value, uint32_t port, int32_t type = QGC_PROPERTY_INT32)
    {
        return Qgc_getBoardPropertyWithType(board, name, value, type, &port);
    }

    ClhsRig rig{0};
    Zu_Struct_s record{};
    QgcBoardHandle* board = nullptr;
};

TEST_F(ClhsProperties, BoardPropertyTable)
{
    int32_t value = -5;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfPorts", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), 0);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 1);

    for (uint32_t port = 0; port < 2; ++port) {
        value = -5;
        EXPECT_EQ(get("CLHSLinkState", &value, port), 0);
        EXPECT_EQ(value, 1) << port;
        EXPECT_EQ(get("CLHSLinkDetectionEnable", &value, port), 0);
        EXPECT_EQ(value, 0) << port;
    }
    // What the discovery read from the master link's camera.
    EXPECT_EQ(get("MagicValue", &value, 1), 0);
    EXPECT_EQ(value, 0x00010000);
    int32_t size = 0;
    EXPECT_EQ(get("XmlSize", &size, 1), 0);
    EXPECT_GT(size, 0);
    const std::string url = testing::XmlFileText(board, 1);
    EXPECT_NE(url.find(";Local:ManifestXmlFile_"), std::string::npos) << url;

    // The controller's codes pass through; names nobody serves give -2000.
    testing::ExpectRefused(board, {{"CLHSLinkState", QGC_PROPERTY_TEXT, 0, -1990},
                                   {"CLHSLinkState", QGC_PROPERTY_INT32, 2, -1009},
                                   {"XmlFile", QGC_PROPERTY_INT32, 0, -1990},
                                   {"clhslinkstate", QGC_PROPERTY_INT32, 0, -2000},
                                   {"CxpPowerStatus", QGC_PROPERTY_INT32, 0, -2000},
                                   {"GbeNrLinks", QGC_PROPERTY_INT32, 0, -2000}});
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "CLHSLinkState", &value, QGC_PROPERTY_INT32, nullptr), -1991);

    // The one settable name takes valid arguments and stores nothing.
    uint32_t on = 1;
    uint32_t port = 0;
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "CLHSLinkDetectionEnable", &on, QGC_PROPERTY_INT32, &port), 0);
    EXPECT_EQ(get("CLHSLinkDetectionEnable", &value, 0), 0);
    EXPECT_EQ(value, 0);
    port = 2;
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "CLHSLinkDetectionEnable", &on, QGC_PROPERTY_INT32, &port), -1009);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "CLHSLinkDetectionEnable", &on, QGC_PROPERTY_DOUBLE, &port), -1990);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "CLHSLinkState", &on, QGC_PROPERTY_INT32, &port), -2000);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "LinkConfig", &on, QGC_PROPERTY_INT32, &port), -2000);

    // An unplugged link reads as down.
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, false), 0);
    ASSERT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), -1206);
    EXPECT_EQ(get("CLHSLinkState", &value, 0), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(ClhsProperties, CameraLinksAndRefusedLinkConfiguration)
{
    ASSERT_EQ(Qgc_scanPorts(board, 0x3, 0, 10000), 0);
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 1, &camera), 0);
    ASSERT_NE(camera, nullptr);
    int32_t type = QGC_PROPERTY_INT32;
    auto get = [&](const char* name, int32_t link = 0) {
        int32_t value = -12345;
        EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, name, &value, &type, &link), 0) << name;
        return value;
    };
    EXPECT_EQ(get("MASTERPORT"), 1);
    EXPECT_EQ(get(CAM_PROP_NROFLINKS_S), 2);
    EXPECT_EQ(get(CAM_PROP_ISCONNECTED_S), 1);
    EXPECT_EQ(get(CAM_PROP_LINKSPEED_S), 10000);
    EXPECT_EQ(get("DISCOVERYSPEED"), 10000);
    EXPECT_EQ(get(CAM_PROP_MASTERID_S), static_cast<int32_t>(rig.link(1).deviceId));
    EXPECT_EQ(get(CAM_PROP_ZUPORT_S, 0), 1);
    EXPECT_EQ(get(CAM_PROP_ZUPORT_S, 1), 0);
    EXPECT_EQ(get(CAM_PROP_MASTERLINK_S, 1), 0);
    EXPECT_EQ(get("EXTENSIONLINK", 1), 1);
    EXPECT_EQ(get(CAM_PROP_ZUPORT_S, 2), -1);

    uint32_t value = 10000;
    for (const char* name : {"LINKCONFIG", "LINKSPEED", "NROFLINKS"})
        EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, name, &value, QGC_PROPERTY_INT32, nullptr), -2000) << name;
    EXPECT_EQ(get(CAM_PROP_LINKSPEED_S), 10000);

    // Power over the link does not exist here: on and off return at once.
    for (uint32_t command : {0u, 1u})
        EXPECT_TRUE(quon::testing::endsWithin(milliseconds(900),
                                              [&] { EXPECT_EQ(Qgc_powerSwitchExt(board, 0x3, command), 0); }))
            << command;
    EXPECT_EQ(Qgc_LinkConnect(nullptr, camera), 0);
}

}  // namespace
}  // namespace quon::genicam
