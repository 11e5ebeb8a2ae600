// Board properties of a GigE board through the exports: a two-port board of
// type 3650 (with PHYs) and a camera on port 1 whose link comes up after the
// board opened. The GigE controller's table, the board object's own names,
// the PHYs' driver class from the port-mask setting (2 in this process:
// port 1 only), camera sets that no GigE controller serves, and power
// commands that do nothing on a GigE board.
#include "BoardEvents.h"
#include "Timing.h"
#include "BoardProperties.h"
#include "LibraryInitController.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TempDir.h"
#include "quon_sim_control.h"
#include "quon_sim_gige.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quon::genicam {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Drives a simulated two-port GigE board through the exported property calls and checks the result
// codes, the values and how many bytes a read writes. SetUp writes the simulator's configuration,
// takes port 1's link down and only then opens the board, so a test starts with no camera known.
// The two tests that need the camera register the event callback, raise the link and wait for the
// event before they read the camera's values. TearDown undoes the setup in reverse order, since
// the board object was built from the device and applet handles in the record.
class GbeBoardProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto dir = quon::testing::programRuntimeDir();
        fs::create_directories(dir);
        const auto path = dir / "quon-sim-gige-property-test.json";
        std::ofstream(path) << R"({ "boards": [ { "index": 0, "type": 3650, "gigePorts": 2,
            "cameras": [ { "port": 1, "link": "gige", "serial": "GEV-P" } ] } ] })";
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        quonSimResetBoard(0);
        // The link must be down before the board opens. The tests can then register their callback
        // first and see the link come up as a new event.
        ASSERT_EQ(quonSimGigeSetLink(0, 1, false), 0);
        record.device = QHalInitDevice(0);
        const auto file = quon::testing::sdkDir() / "Hardware Applets" / "MX-CXP-4" / "Acq_GigeVision.hap";
        record.hapHandle = HapLoadHapFileWithType(file.c_str(), 3650, 0);
        ASSERT_NE(record.hapHandle, nullptr);
        // Mask 0x3 selects ports 0 and 1. A failed assertion here keeps the test body from
        // running, but TearDown still runs.
        ASSERT_EQ(Qgc_initBoardEx(&record, 0, &board, 0x3, 0), 0);
    }
    void TearDown() override
    {
        Qgc_freeBoard(board);
        HapUnloadHapFile(record.hapHandle);
        QHalFreeDevice(record.device);
        // The use count is shared by the whole process, so it is brought down to zero here;
        // otherwise the next test would start with library state left over from this one.
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
    // Passes the address of its own copy of the port, so callers can give a plain number. Checks
    // that need a null index call the export directly.
    int32_t get(const char* name, void* value, uint32_t port, int32_t type = QGC_PROPERTY_INT32)
    {
        return Qgc_getBoardPropertyWithType(board, name, value, type, &port);
    }

    testing::BoardEvents events;  // outlives the board: its monitor may call until Qgc_freeBoard
    Zu_Struct_s record{};
    QgcBoardHandle* board = nullptr;
};

TEST_F(GbeBoardProperties, TableBeforeAndAfterTheCameraIsFound)
{
    // The PHYs took the driver class from the setting: port 1 only.
    uint16_t ext = 0;
    // Mask 2 has bit 0 clear and bit 1 set, so bit 15 of this register must read 0 on port 0 and 1
    // on port 1.
    ASSERT_EQ(quonSimGigePhyRegister(0, 0, 0x100 + 0x0B, &ext), 0);
    EXPECT_FALSE(ext & 0x8000);
    ASSERT_EQ(quonSimGigePhyRegister(0, 1, 0x100 + 0x0B, &ext), 0);
    EXPECT_TRUE(ext & 0x8000);

    // The board object's own names.
    int32_t value = -5;
    // The board's own names accept a null port index, while the controller's names further down
    // refuse one.
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfPorts", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 0);

    // The controller's table before any camera: fixed values and "not yet" markers.
    struct Row {
        const char* name;
        uint32_t port;
        int32_t result;
        int32_t value;
    };
    // The start value -5 tells a call that wrote nothing from one that wrote the marker -1. Port 2
    // is past the last port and gives -1009, "Gbenrlinks" shows that names are case-sensitive, and
    // the CLHS and CXP names are unknown here; all of these must leave -5 in place.
    for (const Row& r : {Row{"GbeNrLinks", 0, 0, 1}, Row{"GbeMaskLinks", 1, 0, 1}, Row{"GbeAggregLinks", 0, 0, 0},
                         Row{"GbeAlgorothm", 1, 0, 0}, Row{"GbeTimeOut", 0, 0, 1000}, Row{"GbeDHCP", 1, 0, 0},
                         Row{"GbeDevMode", 1, 0, -1}, Row{"GbeConfOpt", 1, 0, -1}, Row{"GbeConfCur", 1, 0, -1},
                         Row{"GbeGvcpVer", 1, 0, -1}, Row{"GbeNrNetIntf", 1, 0, -1}, Row{"GbeStreamCh", 1, 0, -1},
                         Row{"GbeNrMsgCh", 1, 0, -1}, Row{"GbeActionSgn", 0, 0, -1}, Row{"GbeGvcpConf", 0, 0, -1},
                         Row{"XmlSize", 1, 0, 0}, Row{"GbeNrLinks", 2, -1009, -5}, Row{"Gbenrlinks", 0, -2000, -5},
                         Row{"CLHSLinkState", 0, -2000, -5}, Row{"CxpPowerStatus", 0, -2000, -5}}) {
        // Set again for each row, so that a value left by the row before cannot pass as this row's
        // result.
        value = -5;
        EXPECT_EQ(get(r.name, &value, r.port), r.result) << r.name;
        EXPECT_EQ(value, r.value) << r.name << " port " << r.port;
    }
    char url[512] = {};
    // A text name read as an integer and an integer name read as text both give -1990. A missing
    // port index has its own code, -1991.
    EXPECT_EQ(get("XmlFile", url, 1, QGC_PROPERTY_INT32), -1990);
    EXPECT_EQ(get("GbeNrLinks", &value, 0, QGC_PROPERTY_TEXT), -1990);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "GbeNrLinks", &value, QGC_PROPERTY_INT32, nullptr), -1991);
    uint32_t words[3] = {};
    ASSERT_EQ(get("GbeIpDest", words, 1), 0);
    EXPECT_EQ(words[0], 0xFFFFFFFFu) << "no camera yet";
    ASSERT_EQ(get("GbeIpStatic", words, 0), 0);
    EXPECT_EQ(words[0], 0xA9FE0009u);
    EXPECT_EQ(words[1], 0xFFFF0000u);

    // The camera's link comes up: its port's network starts and finds it.
    ASSERT_EQ(Qgc_RegisterEventCallback(board, &testing::BoardEvents::Record, &events), 0);
    ASSERT_EQ(quonSimGigeSetLink(0, 1, true), 0);
    ASSERT_TRUE(events.WaitFor(1, seconds(30)));
    ASSERT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), 0);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(get("GbeIpDest", words, 1), 0);
    uint32_t cameraIp = 0;
    ASSERT_EQ(quonSimGvcpCameraAddress(0, 1, &cameraIp, nullptr), 0);
    // The property must match the address the simulator itself reports for the camera, in the same
    // word order as above.
    EXPECT_EQ(words[0], cameraIp);
    ASSERT_EQ(get("GbeGvcpVer", &value, 1), 0);
    // The major version stands in the upper 16 bits, so 2.0 reads as 0x20000.
    EXPECT_EQ(value, 0x20000);
    int32_t size = 0;
    ASSERT_EQ(get("XmlSize", &size, 1), 0);
    EXPECT_GT(size, 0);
    const std::string location = testing::XmlFileText(board, 1);
    EXPECT_EQ(location.rfind("Local:", 0), 0u) << location;

    // Settable names: the stream channel points at the host.
    uint32_t on = 1;
    uint32_t port = 1;
    ASSERT_EQ(Qgc_setBoardPropertyWithType(board, "GbeStreamChannel", &on, QGC_PROPERTY_INT32, &port), 0);
    uint32_t raw = 0;
    ASSERT_EQ(quonSimGvcpReadCamera(0, 1, 0x0D00, &raw, 4), 0);
    // The camera keeps registers big-endian. 20000 is 0x4E20, stored as 00 00 4E 20; a
    // little-endian host loads that as 0x204E0000, and the swap restores it.
    EXPECT_EQ(__builtin_bswap32(raw), 20000u);
    ASSERT_EQ(Qgc_setBoardPropertyWithType(board, "GbeDHCP", &on, QGC_PROPERTY_INT32, &port), 0);
    ASSERT_EQ(get("GbeDHCP", &value, 1), 0);
    EXPECT_EQ(value, 1);
    // A settable name with the wrong type gives -1990. Names that can be read but not set answer
    // -2000, the same code as an unknown name.
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "GbeDHCP", &on, QGC_PROPERTY_DOUBLE, &port), -1990);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "GbeNrLinks", &on, QGC_PROPERTY_INT32, &port), -2000);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "NrOfPorts", &on, QGC_PROPERTY_INT32, &port), -2000);

    // The camera's link configuration is a CoaXPress matter.
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 1, &camera), 0);
    ASSERT_NE(camera, nullptr);
    for (const char* name : {"LINKCONFIG", "LINKSPEED", "NROFLINKS"})
        EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, name, &on, QGC_PROPERTY_INT32, nullptr), -2000) << name;
    int32_t type = QGC_PROPERTY_INT32;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, CAM_PROP_ZUPORT_S, &value, &type, nullptr), -1017)
        << "a per-link name needs its link index";
    int32_t link = 0;
    // With link index 0 the same call succeeds, and the value is the port the camera sits on, 1.
    ASSERT_EQ(Qgc_getCameraPropertyWithType(camera, CAM_PROP_ZUPORT_S, &value, &type, &link), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(Qgc_LinkConnect(board, camera), 0);
}

TEST_F(GbeBoardProperties, PowerCommandsDoNothingAndReturnAtOnce)
{
    // The outer check limits each command to 900 ms, and the one inside the lambda checks its
    // result code.
    for (uint32_t command : {0u, 1u, 3u})
        EXPECT_TRUE(quon::testing::endsWithin(milliseconds(900),
                                              [&] { EXPECT_EQ(Qgc_powerSwitchExt(board, 0x3, command), 0); }))
            << command;
    EXPECT_EQ(Qgc_powerSwitch(board, 0x3), 0);
}

// A caller sizes its variable from the header: nothing is written behind the
// size it names for a property, before the camera is known and after.
TEST_F(GbeBoardProperties, ReadsWriteNoMoreThanTheDocumentedSize)
{
    // The size is the number of bytes a caller must provide for the property; the bytes behind it
    // have to stay untouched.
    struct Row {
        const char* name;
        int32_t type;
        size_t size;
    };
    const Row rows[] = {
        {"GbeIpSource", QGC_PROPERTY_INT32, QGC_GBE_IP_BYTES},   {"GbeIpDest", QGC_PROPERTY_INT32, QGC_GBE_IP_BYTES},
        {"GbeIpStatic", QGC_PROPERTY_INT32, QGC_GBE_IP_BYTES},   {"GbeMacSource", QGC_PROPERTY_INT32, QGC_GBE_MAC_BYTES},
        {"GbeMacDest", QGC_PROPERTY_INT32, QGC_GBE_MAC_BYTES},   {"XmlFile", QGC_PROPERTY_TEXT, QGC_XMLFILE_BYTES},
        {"GbeNrLinks", QGC_PROPERTY_INT32, 4},   {"GbeMaskLinks", QGC_PROPERTY_INT32, 4},
        {"GbeAggregLinks", QGC_PROPERTY_INT32, 4}, {"GbeAlgorothm", QGC_PROPERTY_INT32, 4},
        {"GbeDHCP", QGC_PROPERTY_INT32, 4},      {"GbeTimeOut", QGC_PROPERTY_INT32, 4},
        {"GbeDevMode", QGC_PROPERTY_INT32, 4},   {"GbeConfOpt", QGC_PROPERTY_INT32, 4},
        {"GbeConfCur", QGC_PROPERTY_INT32, 4},   {"GbeGvcpVer", QGC_PROPERTY_INT32, 4},
        {"GbeActionCmd", QGC_PROPERTY_INT32, 4}, {"XmlSize", QGC_PROPERTY_INT32, 4},
        {"GbeNrNetIntf", QGC_PROPERTY_INT32, 4}, {"GbeStreamCh", QGC_PROPERTY_INT32, 4},
        {"GbeNrMsgCh", QGC_PROPERTY_INT32, 4},   {"GbeActionSgn", QGC_PROPERTY_INT32, 4},
        {"GbeGvcpConf", QGC_PROPERTY_INT32, 4},  {"NrOfCameras", QGC_PROPERTY_INT32, 4},
        {"NrOfPorts", QGC_PROPERTY_INT32, 4},    {"TransceiversLockedMask", QGC_PROPERTY_INT32, 4},
    };
    constexpr uint8_t kGuard = 0xA5;
    // An assertion that fails inside this lambda ends only this pass over the table; the test
    // itself goes on with the next step.
    auto readAll = [&](const char* when) {
        // Port 0 never gets a camera, yet its reads must succeed too, in both passes.
        for (uint32_t port : {0u, 1u}) {
            for (const Row& r : rows) {
                // The area is 64 bytes longer than the longest property and is filled anew for
                // each read. After a 4-byte property, for example, the bytes from index 4 to the
                // end must still hold 0xA5.
                std::array<uint8_t, QGC_XMLFILE_BYTES + 64> area;
                area.fill(kGuard);
                ASSERT_EQ(get(r.name, area.data(), port, r.type), 0) << r.name << " port " << port << " " << when;
                for (size_t i = r.size; i < area.size(); ++i)
                    ASSERT_EQ(area[i], kGuard) << r.name << " port " << port << " " << when << ": byte " << i;
                // A MAC address fills six bytes of its field. The two left over must be written as
                // zero, not left at the guard value.
                if (r.size == QGC_GBE_MAC_BYTES) {
                    EXPECT_EQ(area[6], 0) << r.name << " " << when;
                    EXPECT_EQ(area[7], 0) << r.name << " " << when;
                }
            }
        }
    };
    readAll("before the camera is known");

    ASSERT_EQ(Qgc_RegisterEventCallback(board, &testing::BoardEvents::Record, &events), 0);
    ASSERT_EQ(quonSimGigeSetLink(0, 1, true), 0);
    ASSERT_TRUE(events.WaitFor(1, seconds(30)));
    uint8_t mac[QGC_GBE_MAC_BYTES] = {};
    ASSERT_EQ(get("GbeMacDest", mac, 1), 0);
    // Makes sure the second pass really runs with a known camera; without this it could repeat the
    // first pass unnoticed. No port scan is needed here, the event alone is enough.
    EXPECT_NE(std::vector<uint8_t>(mac, mac + 6), std::vector<uint8_t>(6, 0xFF)) << "the camera's address is known";
    readAll("with the camera known");
}

}  // namespace
}  // namespace quon::genicam
