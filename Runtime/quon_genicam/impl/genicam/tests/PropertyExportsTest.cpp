// Board and camera properties, power and link state through the exports, on
// a board whose controller is scripted: it serves a few board properties of
// its own (one of them a name the board object also knows) and records what
// reaches it. Camera 0 has its master link on port 0 and an extension link on
// port 1; camera 1 is on port 2.
#include "BoardControllers.h"
#include "Timing.h"
#include "Driver.h"
#include "LogCapture.h"
#include "ScriptedBoard.h"
#include "ScriptedBoardTest.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <regex>

namespace quon::genicam {
namespace {

using namespace std::chrono;

// Serves "NrOfPorts" (which the board object would answer too) with 99 and
// "PortValue" per port; records every set.
class PropertyController : public testing::ScriptedController {
public:
    // Four ports, so valid port numbers run from 0 to 3; the tests use 4 as the first one out of
    // range.
    PropertyController() : ScriptedController(4) {}

    // The checks run in a fixed order: name, then type, then the extra pointer, then the port's
    // range. The order shows in the answers: a wrong type together with port 4 gives -1990, not
    // -1009. The value is written just before a return of 0, so a refused call leaves the caller's
    // variable as it was.
    int32_t GetProperty(const char* name, void* value, int32_t type, void* extra) override
    {
        // 99 cannot be mistaken for the real count of four, so a test that reads it knows the
        // controller answered. Neither the type nor the extra pointer is looked at for this name.
        if (std::strcmp(name, "NrOfPorts") == 0) {
            *static_cast<int32_t*>(value) = 99;
            return 0;
        }
        // -2000 is the code for a name not served here. After it the lookup goes on to the board
        // object, as the reads of "NrOfCameras" show; the other codes below end the lookup and
        // reach the caller.
        if (std::strcmp(name, "PortValue") != 0)
            return -2000;
        if (type != QGC_PROPERTY_INT32)
            return -1990;
        if (!extra)
            return -1991;
        // The extra pointer carries the port as an unsigned number. Port 2 gives 100 + 2 = 102, so
        // the value tells which port was asked for.
        const uint32_t port = *static_cast<const uint32_t*>(extra);
        if (port >= GetPortCount())
            return -1009;
        *static_cast<int32_t*>(value) = static_cast<int32_t>(100 + port);
        return 0;
    }
    int32_t SetProperty(const char* name, void* value, int32_t type, void* extra) override
    {
        // Both pointers are read as 32-bit numbers whatever the type says, so a test must pass
        // variables of that size. A null value is recorded as 0 and a null extra as -99, which is
        // no port number.
        Set set{name, type, value ? *static_cast<const uint32_t*>(value) : 0u,
                extra ? *static_cast<const int32_t*>(extra) : -99};
        // Recorded before the answer is given, so a set that is refused through setResult still
        // shows up in the list.
        sets.push_back(set);
        return setResult;
    }

    // One recorded set. The name is held as a string of its own, so the record does not depend on
    // the caller's pointer, and the defaulted comparison lets a test compare whole lists, order
    // included.
    struct Set {
        std::string name;
        int32_t type;
        uint32_t value;
        int32_t extra;
        bool operator==(const Set&) const = default;
    };
    std::vector<Set> sets;
    // The answer to each set, whatever its name. It starts as "not served"; a test changes it to 0
    // or to an error code to see what the exports make of it.
    int32_t setResult = -2000;
};

// Ports 0 and 1 share master 7 with link indexes 0 and 1, which makes them one camera of two
// links; port 2 has master 8 and is a camera of its own. Port 3 stays unconnected.
std::unique_ptr<PropertyController> propertyController()
{
    auto controller = std::make_unique<PropertyController>();
    controller->port(0).Connect(7, 0, 3125);
    controller->port(1).Connect(7, 1, 3125);
    // Differs from the board port's number 1, so a test can tell the applet port from the board
    // port.
    controller->port(1).appletPort = 3;
    controller->port(2).Connect(8, 0);
    // Leaves bit 2 out of the mask of locked transceivers, which is then 0x3 instead of 0x7.
    controller->port(2).locked = false;
    return controller;
}

class PropertyExports : public testing::ScriptedBoardTest<PropertyController, propertyController> {
protected:
    // Scans the four ports and gives the camera found on the given one. The checks here are EXPECT
    // because ASSERT cannot be used in a function that returns a value; the camera may therefore
    // be null, and callers assert that it is not before they use it.
    QgcCameraHandle* scannedCamera(uint32_t port)
    {
        EXPECT_EQ(Qgc_scanPorts(board, 0xF, 0, 3125), 0);
        QgcCameraHandle* camera = nullptr;
        EXPECT_EQ(Qgc_getCamera(board, port, &camera), 0);
        return camera;
    }
};

TEST_F(PropertyExports, ArgumentChecksComeInTheirOrder)
{
    QgcCameraHandle* camera = scannedCamera(0);
    ASSERT_NE(camera, nullptr);
    // Opened after the scan, so that the records compared at the end come from the refused calls
    // alone.
    testing::LogCapture capture;
    int32_t value = -5;
    int32_t type = QGC_PROPERTY_INT32;
    struct Case {
        int32_t result;
        int32_t expected;
    };
    // The calls run while this array is built, and a braced list is evaluated from top to bottom,
    // so the rows' order is also the order of the records. The first row passes null for the
    // handle, the name and the value and gets -1001: the handle is checked first. Qgc_powerSwitch
    // with a null board and mask 0 gives -1208, so there the mask comes before the handle.
    const Case cases[] = {
        {Qgc_getBoardPropertyWithType(nullptr, nullptr, nullptr, 1, nullptr), -1001},
        {Qgc_getBoardPropertyWithType(board, nullptr, &value, 1, nullptr), -1991},
        {Qgc_getBoardPropertyWithType(board, "", &value, 1, nullptr), -1991},
        {Qgc_getBoardPropertyWithType(board, "NrOfCameras", nullptr, 1, nullptr), -1991},
        {Qgc_setBoardPropertyWithType(nullptr, "X", &value, 1, nullptr), -1001},
        {Qgc_setBoardPropertyWithType(board, "", &value, 1, nullptr), -1991},
        {Qgc_setBoardPropertyWithType(board, "X", nullptr, 1, nullptr), -1991},
        {Qgc_getCameraPropertyWithType(nullptr, "CONNECTED", &value, &type, nullptr), -1001},
        {Qgc_getCameraPropertyWithType(camera, nullptr, &value, &type, nullptr), -1991},
        {Qgc_getCameraPropertyWithType(camera, "CONNECTED", nullptr, &type, nullptr), -1991},
        {Qgc_getCameraPropertyWithType(camera, "CONNECTED", &value, nullptr, nullptr), -1991},
        {Qgc_setCameraPropertyWithType(nullptr, "LINKSPEED", &value, 1, nullptr), -1001},
        {Qgc_setCameraPropertyWithType(camera, "", &value, 1, nullptr), -1991},
        {Qgc_setCameraPropertyWithType(camera, "LINKSPEED", nullptr, 1, nullptr), -1991},
        {Qgc_powerSwitch(nullptr, 0), -1208},
        {Qgc_powerSwitchExt(nullptr, 1, 1), -1001},
        {Qgc_LinkConnect(board, nullptr), -1001},
        {Qgc_CxpConnect(board, nullptr), -1001},
        {Qgc_LinkDisconnect(nullptr), -1001},
        {Qgc_CxpDisconnect(nullptr), -1001},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, cases[i].expected) << "case " << i;
    EXPECT_EQ(value, -5) << "a refused call writes nothing";
    EXPECT_TRUE(controller->sets.empty());
    EXPECT_TRUE(controller->powerCalls.empty());
    // Twenty calls, twenty records: one per refusal, in the order of the rows. The texts are
    // compared whole, so a changed wording fails here. A null camera handle is also reported as
    // "Invalid boardHandle".
    EXPECT_EQ(capture.failures(),
              (std::vector<std::string>{
                  "Invalid boardHandle", "Invalid propertyName", "Invalid propertyName", "Invalid value",
                  "Invalid boardHandle", "Invalid propertyName", "Invalid propertyValuePtr", "Invalid boardHandle",
                  "Invalid propertyName", "Invalid propertyValuePtr", "Invalid propertyType", "Invalid boardHandle",
                  "Invalid propertyName", "Invalid propertyValuePtr",
                  "Invalid Port Mask 0x0: the mask names no connector; bit k of the mask stands for connector k",
                  "Invalid board handle",
                  "Invalid boardHandle", "Invalid boardHandle", "Invalid boardHandle", "Invalid boardHandle"}));
}

TEST_F(PropertyExports, ControllerAnswersBeforeTheBoardObject)
{
    int32_t value = -5;
    // The controller's answer wins, also for a name the board object knows.
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfPorts", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 99);
    // The controller's codes pass through unchanged.
    uint32_t port = 2;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "PortValue", &value, QGC_PROPERTY_INT32, &port), 0);
    EXPECT_EQ(value, 102);
    // One past the last port. The value goes back to -5 so that the three refusals below can be
    // shown to write nothing.
    port = 4;
    value = -5;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "PortValue", &value, QGC_PROPERTY_INT32, &port), -1009);
    // The port is still 4, yet the answer is about the type, because the controller checks the
    // type first.
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "PortValue", &value, QGC_PROPERTY_DOUBLE, &port), -1990);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "PortValue", &value, QGC_PROPERTY_INT32, nullptr), -1991);
    EXPECT_EQ(value, -5);

    // The board object's own names, which do not read the extra pointer.
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 0) << "no scan yet";
    ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 0), 0);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    // Three ports are connected, but ports 0 and 1 belong to the same master, which leaves two
    // cameras.
    EXPECT_EQ(value, 2);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "TransceiversLockedMask", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 0x3) << "port 2's transceiver is not locked";
    value = -5;
    for (int32_t type : {0, QGC_PROPERTY_DOUBLE, QGC_PROPERTY_TEXT})
        EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, type, nullptr), -1990) << type;
    EXPECT_EQ(value, -5);
    // Names match exactly: another case or a trailing space makes an unknown name. The -2000 here
    // means that neither the controller nor the board object knows it.
    for (const char* name : {"nrofcameras", "NrOfCameras ", "Unknown"})
        EXPECT_EQ(Qgc_getBoardPropertyWithType(board, name, &value, QGC_PROPERTY_INT32, nullptr), -2000) << name;
    EXPECT_EQ(value, -5);

    // Sets go to the controller alone, arguments unchanged.
    uint32_t setValue = 17;
    port = 3;
    // A name the board object answers when it is read, but a set of it still gets the controller's
    // -2000.
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "NrOfCameras", &setValue, 2, &port), -2000);
    controller->setResult = 0;
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "Anything", &setValue, 1, &port), 0);
    EXPECT_EQ(controller->sets, (std::vector<PropertyController::Set>{{"NrOfCameras", 2, 17, 3}, {"Anything", 1, 17, 3}}));
}

TEST_F(PropertyExports, CameraPropertiesOfTheScanAndOfTheLinks)
{
    QgcCameraHandle* camera = scannedCamera(0);
    ASSERT_NE(camera, nullptr);
    int32_t type = QGC_PROPERTY_INT32;
    // Reads one property and expects success. The start value -12345 differs from -1, which is a
    // real answer for some properties, so an unwritten value is noticed. The type is captured by
    // reference: a change to it below applies to later calls as well.
    auto get = [&](const char* name, int32_t* link = nullptr) {
        int32_t value = -12345;
        const int32_t result = Qgc_getCameraPropertyWithType(camera, name, &value, &type, link);
        EXPECT_EQ(result, 0) << name;
        return value;
    };
    EXPECT_EQ(get("STREAMPACKETSIZE"), 2048);
    EXPECT_EQ(get("CONTROLPACKETSIZE"), 1024);
    EXPECT_EQ(get("LINKSPEED"), 3125);
    EXPECT_EQ(get("DISCOVERYSPEED"), 3125);
    EXPECT_EQ(get("CONNECTED"), 1);
    EXPECT_EQ(get("MASTERPORT"), 0);
    EXPECT_EQ(get("MASTERID"), 7);
    EXPECT_EQ(get("NROFLINKS"), 2);
    EXPECT_EQ(get("ISTRANSCEIVERLOCKED"), 1);
    EXPECT_EQ(get("ISGENICAMCONNECTED"), 0) << "no node map yet";

    // Per link: entry 1 is the extension on board port 1 (applet port 3);
    // entry 2 was filled by no scan.
    struct LinkCase {
        // The link's index in the camera, followed by the expected answers in the order of the
        // checks below. An entry without a scanned link counts as an extension, not as a master,
        // and answers -1 for its ports and ids, with result 0.
        int32_t link;
        int32_t master, extension, boardPort, appletPort, appletMaster, appletLink;
    };
    for (const LinkCase& c : {LinkCase{0, 1, 0, 0, 0, 7, 0}, LinkCase{1, 0, 1, 1, 3, 7, 1},
                              LinkCase{2, 0, 1, -1, -1, -1, -1}}) {
        int32_t link = c.link;
        EXPECT_EQ(get("MASTERLINK", &link), c.master) << c.link;
        EXPECT_EQ(get("EXTENSIONLINK", &link), c.extension) << c.link;
        EXPECT_EQ(get("ZUPORT", &link), c.boardPort) << c.link;
        EXPECT_EQ(get("APPLETPORT", &link), c.appletPort) << c.link;
        EXPECT_EQ(get("APPLETMASTERID", &link), c.appletMaster) << c.link;
        EXPECT_EQ(get("APPLETLINKORDERINDEX", &link), c.appletLink) << c.link;
    }

    int32_t value = -5;
    // These indexes are refused with -1991, unlike index 2 above, which is accepted although no
    // link fills it.
    for (int32_t link : {4, -1}) {
        EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "MASTERLINK", &value, &type, &link), -1991);
        EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "EXTENSIONLINK", &value, &type, &link), -1991);
    }
    type = QGC_PROPERTY_DOUBLE;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "CONNECTED", &value, &type, nullptr), -1990);
    type = QGC_PROPERTY_INT32;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "connected", &value, &type, nullptr), -2000);
    // The controller serves this name for the board, but a camera property read does not reach it
    // there.
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "NrOfPorts", &value, &type, nullptr), -2000);
    EXPECT_EQ(value, -5);

    // A link that went down since the scan.
    controller->port(0).Disconnect();
    // CONNECTED and LINKSPEED follow the port's present state without a new scan, while
    // DISCOVERYSPEED keeps its value. The lost speed is a value of -1 with result 0, not an error
    // code.
    EXPECT_EQ(get("CONNECTED"), 0);
    EXPECT_EQ(get("LINKSPEED"), -1);
    EXPECT_EQ(get("DISCOVERYSPEED"), 3125);
}

TEST_F(PropertyExports, CameraSetsBecomeTheControllersLinkConfiguration)
{
    QgcCameraHandle* camera = scannedCamera(2);
    ASSERT_NE(camera, nullptr);
    uint32_t value = 0x15001870;  // 6256 Mbit/s in the rate bits, 0x15 above them
    // A controller that does not serve the link configuration answers -2000.
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "LINKCONFIG", &value, 1, nullptr), -2000);
    controller->setResult = 0;
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "LINKSPEED", &value, 1, nullptr), 0);
    value = 0x12;
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "NROFLINKS", &value, 1, nullptr), 0);
    // Refused for its type before the controller is asked; the list below has no entry for it.
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "NROFLINKS", &value, 2, nullptr), -1990);
    // The controller would answer 0 to any set at this point, so this -2000 comes from the export
    // itself: the property can be read but not set.
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "CONNECTED", &value, 1, nullptr), -2000);
    controller->setResult = -1200;
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "LINKCONFIG", &value, 1, nullptr), -1200);
    using Set = PropertyController::Set;
    // Six calls, four records, each with the camera's port 2 as the extra value although the calls
    // passed null. LINKCONFIG hands over the whole value, LINKSPEED keeps 0x1870 and drops the
    // 0x15 above it, and NROFLINKS turns 0x12 into 0x02000000: the 2 moves up to bit 24 and the 1
    // is dropped.
    EXPECT_EQ(controller->sets, (std::vector<Set>{{"LinkConfig", 1, 0x15001870, 2},
                                                  {"LinkConfig", 1, 0x001870, 2},
                                                  {"LinkConfig", 1, 0x02000000, 2},
                                                  {"LinkConfig", 1, 0x12, 2}}));
    // The camera's own records keep the scan's values.
    int32_t type = QGC_PROPERTY_INT32;
    int32_t links = 0;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "NROFLINKS", &links, &type, nullptr), 0);
    EXPECT_EQ(links, 1);
}

// The power commands as the board object takes them and as the exports pass
// them on: one table through both entry points, and the plain power switch
// of the exports, which is the cycle. Only the cycle waits, its second once
// per entry point.
TEST_F(PropertyExports, PowerCommandsReachTheController)
{
    // The board handle is the address of the driver object, so the object can be called directly
    // beside the exports.
    CDriver* object = reinterpret_cast<CDriver*>(board);
    struct Entry {
        const char* name;
        std::function<int32_t(PortMask, uint32_t)> call;
        // Set for an entry point that takes no command; it can be compared with the cycle's row
        // alone.
        bool cycleOnly;
    };
    const Entry entries[] = {
        {"board object", [&](PortMask mask, uint32_t command) { return object->PowerSwitch(mask, command); }, false},
        {"Qgc_powerSwitchExt", [&](PortMask mask, uint32_t command) { return Qgc_powerSwitchExt(board, mask, command); },
         false},
        {"Qgc_powerSwitch", [&](PortMask mask, uint32_t) { return Qgc_powerSwitch(board, mask); }, true},
    };
    struct Row {
        PortMask mask;
        uint32_t command;
        std::vector<std::string> calls;
    };
    // The controller gets the whole mask in a single call: 0x5, connectors 0 and 2, is recorded as
    // "off 5". A cycle is an off followed by an on with the same mask.
    const Row rows[] = {
        {0x5, 0, {"off 5"}},
        {0x5, 1, {"on 5"}},
        {0x3, 3, {}},  // unknown commands do nothing
        {0x5, 0xFFFFFFFF, {}},
        {0x2, 2, {"off 2", "on 2"}},
    };
    for (const Entry& entry : entries)
        for (const Row& row : rows) {
            if (entry.cycleOnly && row.command != 2)
                continue;
            SCOPED_TRACE(std::string(entry.name) + " command " + std::to_string(row.command));
            // Clears the recorded calls first, so that each run is compared on its own. Unknown
            // commands are expected to return 0 too, with nothing recorded.
            auto call = [&] {
                controller->powerCalls.clear();
                EXPECT_EQ(entry.call(row.mask, row.command), 0);
                EXPECT_EQ(controller->powerCalls, row.calls);
            };
            if (row.command == 2) {
                // The limit lies just under the second the power stays off: a cycle that ends
                // within 999 ms has cut the wait short. The other commands get 900 ms, so one that
                // waited that second by mistake would fail.
                EXPECT_FALSE(quon::testing::endsWithin(milliseconds(999), call, 1))
                    << "the power stays off for a second";
            } else {
                EXPECT_TRUE(quon::testing::endsWithin(milliseconds(900), call)) << "no wait without a cycle";
            }
        }
}

TEST_F(PropertyExports, LinkStateIsTestedAndTheFlagReleased)
{
    QgcCameraHandle* camera = scannedCamera(2);
    ASSERT_NE(camera, nullptr);
    // The board handle is not read.
    EXPECT_EQ(Qgc_LinkConnect(nullptr, camera), 0);
    EXPECT_EQ(Qgc_CxpConnect(nullptr, camera), 0);
    // The camera handle stays usable after its link goes down; the connect calls answer -1010 for
    // it, while the disconnect calls still answer 0.
    controller->port(2).Disconnect();
    EXPECT_EQ(Qgc_LinkConnect(board, camera), -1010);
    EXPECT_EQ(Qgc_CxpConnect(board, camera), -1010);
    EXPECT_EQ(Qgc_LinkDisconnect(camera), 0);
    EXPECT_EQ(Qgc_CxpDisconnect(camera), 0);
    controller->port(2).Connect(8, 0);
    EXPECT_EQ(Qgc_LinkConnect(board, camera), 0) << "the link is back; nothing was switched";
}

TEST_F(PropertyExports, TracesNameThePropertyAndNestTheOlderNames)
{
    QgcCameraHandle* camera = scannedCamera(0);
    // Opened after the scan, so the texts counted below come from the four calls that follow.
    testing::LogCapture capture("quon.genicam.lib=1,*=7");
    int32_t value = 0;
    int32_t type = 1;
    Qgc_getBoardPropertyWithType(board, "NrOfPorts", &value, 1, nullptr);
    Qgc_getCameraPropertyWithType(camera, nullptr, &value, &type, nullptr);
    // Command 3 is unknown, so the trace shows return=0 and the call has no cycle to wait for.
    Qgc_powerSwitchExt(board, 4, 3);
    Qgc_CxpDisconnect(camera);
    const auto texts = capture.texts();
    // Two texts for the board property, three for the refused camera property, two for the power
    // switch and four for the nested disconnect make eleven. This must be an ASSERT, since the
    // loop at the end indexes the texts.
    ASSERT_EQ(texts.size(), 11u);
    // The source line and the thread are patterns because they change with edits and runs; the
    // file name is fixed, so moving the exports to another file fails this test.
    const std::string header = "source-file=Runtime/quon_genicam/impl/genicam/PropertyExports.cpp,source-line=[0-9]+,"
                               "thread-id=[0-9]+";
    const std::string boardText = "handle=\\(struct QgcBoardHandle \\*\\)[0-9A-F]{16}";
    const std::string cameraText = "handle=\\(struct QgcCameraHandle \\*\\)[0-9A-F]{16}";
    // The refusal's own record, the fourth, has no source file or line, only thread and handle,
    // and stands between its call's entering and leaving. The older name's pair encloses the newer
    // one's: Qgc_CxpDisconnect enters first and leaves last.
    const std::vector<std::string> expected = {
        header + "," + boardText + "\\|Entering Qgc_getBoardPropertyWithType; Property: NrOfPorts",
        header + ",return=0," + boardText + "\\|Leaving Qgc_getBoardPropertyWithType",
        header + "," + cameraText + "\\|Entering Qgc_getCameraPropertyWithType; Property: \\(null\\)",
        "thread-id=[0-9]+," + cameraText + "\\|Invalid propertyName",
        header + ",return=-1991," + cameraText + "\\|Leaving Qgc_getCameraPropertyWithType",
        header + ",port-mask=4," + boardText + "\\|Entering Qgc_powerSwitchExt; Command: 3",
        header + ",return=0,port-mask=4," + boardText + "\\|Leaving Qgc_powerSwitchExt",
        header + "," + cameraText + "\\|Entering Qgc_CxpDisconnect",
        header + "," + cameraText + "\\|Entering Qgc_LinkDisconnect",
        header + ",return=0," + cameraText + "\\|Leaving Qgc_LinkDisconnect",
        header + ",return=0," + cameraText + "\\|Leaving Qgc_CxpDisconnect",
    };
    // regex_match has to cover the whole text, so an extra attribute or a trailing word fails as
    // well.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(texts[i], std::regex(expected[i]))) << i << ": " << texts[i];
}

}  // namespace
}  // namespace quon::genicam
