// Board properties of a Camera Link board through the exports: board 0 has a
// camera on each of its two connectors, the one on port 1 naming a zipped
// description. The Camera Link controller serves only what the ports read
// from their cameras; sets and the link configuration are refused; there is
// no power over the link, but a power cycle still waits its second.
#include "BoardProperties.h"
#include "ClRig.h"
#include "LibraryInitController.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace quon::genicam {
namespace {

using namespace cltest;
using namespace std::chrono;

class ClProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        useSimulatedBoards("quon-sim-cl-property-test.json");
        quonSimResetBoard(0);
        record.device = QHalInitDevice(0);
        record.hapHandle = designWithRegisters({"AACamPortConfig"});
        ASSERT_EQ(Qgc_initBoardEx(&record, 0, &board, 0x3, 0), 0);
    }
    void TearDown() override
    {
        Qgc_freeBoard(board);
        HapUnloadHapFile(record.hapHandle);
        QHalFreeDevice(record.device);
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
    int32_t get(const char* name, void* value, uint32_t port, int32_t type = QGC_PROPERTY_INT32)
    {
        return Qgc_getBoardPropertyWithType(board, name, value, type, &port);
    }

    Zu_Struct_s record{};
    QgcBoardHandle* board = nullptr;
};

TEST_F(ClProperties, BoardPropertyTable)
{
    int32_t value = -5;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfPorts", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(Qgc_scanPorts(board, 0x3, 0, 9600), 0);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 2);

    for (uint32_t port = 0; port < 2; ++port) {
        EXPECT_EQ(get("MagicValue", &value, port), 0);
        EXPECT_EQ(value, 0x00010003) << port;
        int32_t size = 0;
        EXPECT_EQ(get("XmlSize", &size, port), 0);
        EXPECT_GT(size, 0) << port;
        char tail[32];
        std::snprintf(tail, sizeof tail, ";%x", size);
        const std::string text = testing::XmlFileText(board, port);
        EXPECT_EQ(text.rfind("0;0;Local:", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - std::string(tail).size()), tail) << text;
        EXPECT_NE(text.find(port == 1 ? ".zip;" : ".xml;"), std::string::npos) << text;
    }

    testing::ExpectRefused(board, {{"MagicValue", QGC_PROPERTY_DOUBLE, 0, -1990},
                                   {"XmlFile", QGC_PROPERTY_INT32, 0, -1990},
                                   {"XmlSize", QGC_PROPERTY_INT32, 2, -1009},
                                   {"magicvalue", QGC_PROPERTY_INT32, 0, -2000},
                                   {"CLHSLinkState", QGC_PROPERTY_INT32, 0, -2000},
                                   {"CxpPowerStatus", QGC_PROPERTY_INT32, 0, -2000}});
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "XmlSize", &value, QGC_PROPERTY_INT32, nullptr), -1991);

    // Nothing is settable on a Camera Link board.
    uint32_t one = 1;
    uint32_t port = 0;
    for (const char* name : {"MagicValue", "XmlSize", "LinkConfig", "NrOfPorts"})
        EXPECT_EQ(Qgc_setBoardPropertyWithType(board, name, &one, QGC_PROPERTY_INT32, &port), -2000) << name;
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 1, &camera), 0);
    ASSERT_NE(camera, nullptr);
    for (const char* name : {"LINKCONFIG", "LINKSPEED", "NROFLINKS"})
        EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, name, &one, QGC_PROPERTY_INT32, nullptr), -2000) << name;
    int32_t type = QGC_PROPERTY_INT32;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "MASTERPORT", &value, &type, nullptr), 0);
    EXPECT_EQ(value, 1);
}

TEST_F(ClProperties, PowerCommandsSucceedWithoutPowerOverTheLink)
{
    EXPECT_EQ(Qgc_powerSwitch(board, 0x3), 0);
    EXPECT_EQ(Qgc_powerSwitchExt(board, 0x3, 7), 0);
}

}  // namespace
}  // namespace quon::genicam
