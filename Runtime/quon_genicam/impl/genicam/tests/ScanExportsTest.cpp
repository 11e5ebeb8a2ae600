// Port scanning and camera lookup through the exports, on a board whose
// controller is scripted: camera 0 with its master link on port 0 and an
// extension on port 1, camera 1 on port 2.
#include "BoardControllers.h"
#include "Driver.h"
#include "LogCapture.h"
#include "ScriptedBoard.h"
#include "ScriptedBoardTest.h"
#include "TempDir.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace quon::genicam {
namespace {

using testing::ScriptedController;

// The fixture calls this factory once per test, while Qgc_initBoardEx builds the board, so the
// ports are scripted before an export can reach them. Port 3 is left unconnected on purpose, and
// port 2 alone gets a speed of its own and a vendor name. The tests below rely on these
// differences to tell the ports apart.
std::unique_ptr<ScriptedController> scriptedController()
{
    auto controller = std::make_unique<ScriptedController>(4);
    controller->port(0).Connect(0, 0);
    controller->port(1).Connect(0, 1);
    controller->port(2).Connect(1, 0, 3125);
    controller->port(2).info.SetVendorName("Vendor");
    return controller;
}

using ScanExports = testing::ScriptedBoardTest<ScriptedController, scriptedController>;

TEST_F(ScanExports, ArgumentChecksComeInTheirOrder)
{
    testing::LogCapture capture;
    // The mask is checked before the handle: a null board with mask 0 gives -1208, and only with a
    // mask that names a connector does the null handle show as -1001.
    EXPECT_EQ(Qgc_scanPortsEx(nullptr, 0, 0, 0, 0), -1208);
    EXPECT_EQ(Qgc_scanPortsEx(nullptr, 1, 0, 0, 0), -1001);
    EXPECT_EQ(Qgc_scanPorts(board, 0, 0, 0), -1208);
    EXPECT_EQ(Qgc_getCamera(nullptr, 0, nullptr), -1001);
    EXPECT_EQ(Qgc_getCameraByIndex(nullptr, 0, nullptr), -1001);
    // These exports return a count, a flag or a pointer instead of a status, so a null handle
    // reads as 0 or nullptr and the logged failure is what tells it from an ordinary empty answer.
    EXPECT_EQ(Qgc_getCameraCount(nullptr), 0);
    EXPECT_EQ(Qgc_isCameraAvailable(nullptr, 0), 0);
    EXPECT_EQ(Qgc_isCameraAvailableAtIndex(nullptr, 0), 0);
    EXPECT_EQ(Qgc_getCameraInfo(nullptr), nullptr);
    EXPECT_EQ(Qgc_updateCameraInfos(nullptr), -1001);
    EXPECT_EQ(Qgc_RegisterEventCallback(nullptr, nullptr, nullptr), -1001);
    // Every call above must be refused before it gets as far as the controller.
    EXPECT_EQ(controller->discoveries, 0);
    // A mask of 0 is refused with what it names and, on a board, its connectors.
    const std::string noConnector =
        "Invalid Port Mask 0x0: the mask names no connector; bit k of the mask stands for connector k";
    // Eleven calls leave eleven messages in call order, so a call added above needs its text at
    // the same place here. The connector count appears only when there is a board to ask: 4 ports
    // give the full mask 0xf.
    EXPECT_EQ(capture.failures(),
              (std::vector<std::string>{noConnector, "Invalid board handle", noConnector + " (the board has 4: 0xf)",
                                        "Invalid board handle", "Invalid board handle", "Invalid board handle",
                                        "Invalid board handle", "Invalid board handle", "Invalid camera handle",
                                        "Invalid boardHandle", "Invalid board handle"}));
}

TEST_F(ScanExports, CamerasAreFoundByMasterPortAndByIndex)
{
    EXPECT_EQ(Qgc_getCameraCount(board), 0) << "no scan yet";
    ASSERT_EQ(Qgc_scanPorts(board, 0xF, 12345, 6250), 0);
    // The speed is the last argument of Qgc_scanPorts; the 12345 before it must not end up in its
    // place.
    EXPECT_EQ(controller->lastSpeed, 6250);
    // Three connected ports make two cameras, because ports 0 and 1 carry links of the same one.
    ASSERT_EQ(Qgc_getCameraCount(board), 2);

    QgcCameraHandle* onPort0 = nullptr;
    QgcCameraHandle* onPort2 = nullptr;
    QgcCameraHandle* atIndex = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 0, &onPort0), 0);
    ASSERT_EQ(Qgc_getCamera(board, 2, &onPort2), 0);
    // Ports count connectors while indexes count cameras: index 1 is the camera whose master is on
    // port 2, and both lookups must return the same handle.
    ASSERT_EQ(Qgc_getCameraByIndex(board, 1, &atIndex), 0);
    EXPECT_NE(onPort0, nullptr);
    EXPECT_EQ(atIndex, onPort2);

    // Starting from a valid handle proves that the export itself writes nullptr. An extension port
    // is no error: the call returns 0 and simply has no camera to give.
    QgcCameraHandle* extension = onPort0;
    EXPECT_EQ(Qgc_getCamera(board, 1, &extension), 0);
    EXPECT_EQ(extension, nullptr);
    EXPECT_EQ(Qgc_isCameraAvailable(board, 0), 1);
    EXPECT_EQ(Qgc_isCameraAvailable(board, 1), 0);
    EXPECT_EQ(Qgc_isCameraAvailableAtIndex(board, 1), 1);
    EXPECT_EQ(Qgc_isCameraAvailableAtIndex(board, 2), 0);

    // Unlike the extension port above, an index past the last camera is an error and leaves the
    // caller's pointer alone. The cast turns -1 into 4294967295, which must be refused like 2.
    QgcCameraHandle* unchanged = onPort0;
    EXPECT_EQ(Qgc_getCameraByIndex(board, 2, &unchanged), -1991);
    EXPECT_EQ(Qgc_getCameraByIndex(board, static_cast<uint32_t>(-1), &unchanged), -1991);
    EXPECT_EQ(unchanged, onPort0);

    // A failed scan keeps the cameras; the next good one makes them anew.
    controller->discoveryResult = -1210;
    // The controller's own code comes back unchanged, and the two cameras of the first scan are
    // still counted.
    EXPECT_EQ(Qgc_scanPortsEx(board, 0xF, 0, 0, 0), -1210);
    EXPECT_EQ(Qgc_getCameraCount(board), 2);
    controller->discoveryResult = -1206;
    EXPECT_EQ(Qgc_scanPortsEx(board, 0xF, 0, 0, 7), -1206);
    EXPECT_EQ(Qgc_getCameraCount(board), 2);
}

TEST_F(ScanExports, IdentityRecordComesFromTheMasterPort)
{
    ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 0), 0);
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 2, &camera), 0);
    const QgcCameraInfo* info = Qgc_getCameraInfo(camera);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->vendorName, "Vendor");
    // Apart from the vendor name no content is checked, only that each text pointer can be read
    // without a null test.
    for (const char* field : {info->modelName, info->familyName, info->deviceVersion, info->firmwareVersion,
                              info->manufacturerInfo, info->serialNumber, info->userId})
        ASSERT_NE(field, nullptr);
    EXPECT_EQ(Qgc_updateCameraInfos(camera), 0);
    // One read of the user id in total, counted over the scan, the info query and the update
    // together.
    EXPECT_EQ(controller->port(2).userIdReads, 1);
}

TEST_F(ScanExports, TracesShowTheCallsAndTheirResults)
{
    testing::LogCapture capture("quon.genicam.lib=1,*=7");
    // Mask 5 has bits 0 and 2 set, so the master ports of both cameras are named and the extension
    // on port 1 is left out.
    EXPECT_EQ(Qgc_scanPorts(board, 5, 0, -3), 0);
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 2, &camera), 0);
    Qgc_getCameraInfo(nullptr);
    const auto texts = capture.texts();
    // Four texts come from the scan, since Qgc_scanPorts runs through Qgc_scanPortsEx and both
    // trace entry and exit. Qgc_getCamera adds two, and the refused Qgc_getCameraInfo three:
    // entry, failure, exit.
    ASSERT_EQ(texts.size(), 9u);
    // Source lines and thread ids change between builds and runs, so they are matched as digits
    // only.
    const std::string header = "source-file=Runtime/quon_genicam/impl/genicam/ScanExports.cpp,source-line=[0-9]+,"
                               "thread-id=[0-9]+";
    const std::string boardText = "handle=\\(struct QgcBoardHandle \\*\\)[0-9A-F]{16}";
    const std::string cameraText = "handle=\\(struct QgcCameraHandle \\*\\)[0-9A-F]{16}";
    // On leaving, the results stand before the arguments: return=0 precedes port-mask, and the
    // camera handle found by Qgc_getCamera precedes the return value. Qgc_getCameraInfo hands its
    // caller a null pointer, yet its exit trace carries -1000.
    const std::vector<std::string> expected = {
        header + ",port-mask=5," + boardText + "\\|Entering Qgc_scanPorts; Speed: -3",
        header + ",port-mask=5," + boardText + "\\|Entering Qgc_scanPortsEx; Speed: -3; Flags: 0",
        header + ",return=0,port-mask=5," + boardText + "\\|Leaving Qgc_scanPortsEx",
        header + ",return=0,port-mask=5," + boardText + "\\|Leaving Qgc_scanPorts",
        header + "," + boardText + ",port-index=2\\|Entering Qgc_getCamera",
        header + "," + cameraText + ",return=0," + boardText + ",port-index=2\\|Leaving Qgc_getCamera",
        header + ",handle=\\(struct QgcCameraHandle \\*\\)0{16}\\|Entering Qgc_getCameraInfo",
        "thread-id=[0-9]+,handle=\\(struct QgcCameraHandle \\*\\)0{16}\\|Invalid camera handle",
        header + ",return=-1000,handle=\\(struct QgcCameraHandle \\*\\)0{16}\\|Leaving Qgc_getCameraInfo",
    };
    // regex_match has to cover the whole text, so an extra field in a trace fails the test too.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(texts[i], std::regex(expected[i]))) << i << ": " << texts[i];
}

// Filled by onEvent through the context pointer; board stays null until a first event arrives.
struct Events {
    std::vector<std::pair<uint16_t, uint32_t>> seen;
    QgcBoardHandle* board = nullptr;
};

int32_t onEvent(QgcBoardHandle* board, int32_t, QgcBoardEvent* event, void* context)
{
    auto* events = static_cast<Events*>(context);
    const uint16_t code = event->eventCode;  // copies: the record is packed
    const uint32_t mask = event->portMask;
    events->seen.emplace_back(code, mask);
    events->board = board;
    return 0;
}

TEST_F(ScanExports, LinkEventsReachTheRegisteredCallback)
{
    Events events;
    ASSERT_EQ(Qgc_RegisterEventCallback(board, onEvent, &events), 0);
    // The list is compared right after the calls with no waiting, so the callback has to run
    // before Raise returns. Lost links with mask 5 arrive as code 200, links that came up with
    // mask 1 as code 101.
    controller->Raise(ControllerLinksLost, 5);
    controller->Raise(ControllerLinksUp, 1);
    EXPECT_EQ(events.seen, (std::vector<std::pair<uint16_t, uint32_t>>{{200, 5}, {101, 1}}));
    EXPECT_EQ(events.board, board);
    // Registering a null callback ends the delivery: the third Raise must leave the list at two
    // entries.
    ASSERT_EQ(Qgc_RegisterEventCallback(board, nullptr, &events), 0);
    controller->Raise(ControllerLinksUp, 2);
    EXPECT_EQ(events.seen.size(), 2u);
}

TEST_F(ScanExports, LinkProfileFiles)
{
    quon::testing::TempDir dir;
    const auto file = dir.path() / "link.profile";
    testing::LogCapture capture;
    // The handle and the file name have separate codes, and an empty name is refused just like a
    // null one.
    EXPECT_EQ(Qgc_StoreLowLevelLinkProfile(nullptr, file.c_str()), -1001);
    EXPECT_EQ(Qgc_StoreLowLevelLinkProfile(board, ""), -1003);
    EXPECT_EQ(Qgc_RestoreLowLevelLinkProfile(board, nullptr), -1003);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(std::regex_match(texts[1], std::regex("thread-id=[0-9]+\\|Invalid config file name"))) << texts[1];

    ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 0), 0);
    ASSERT_EQ(Qgc_StoreLowLevelLinkProfile(board, file.c_str()), 0);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Each om_ line gives camera and link of a port, so om_1=0,1 is the extension of camera 0. The
    // unconnected port 3 shows 65535,65535 and speed -1; ports 0 and 1, scripted without a speed,
    // show 6250.
    EXPECT_EQ(lines, (std::vector<std::string>{"# low level link profile v1.0", "mux=0x7654321076543210", "om_0=0,0",
                                               "om_1=0,1", "om_2=1,0", "om_3=65535,65535", "speed_0=6250",
                                               "speed_1=6250", "speed_2=3125", "speed_3=-1"}));
    // The file was just written by the same board and its name passes the check, so the answer is
    // -1991 and not -1003.
    EXPECT_EQ(Qgc_RestoreLowLevelLinkProfile(board, file.c_str()), -1991);
}

}  // namespace
}  // namespace quon::genicam
