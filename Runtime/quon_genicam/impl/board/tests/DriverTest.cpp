// The board object on a scripted controller: the controller table, scans and
// the camera list, lookups, board properties and events (the power commands
// run through the board object and the exports in one table, with the exports).
#include "Driver.h"
#include "ScriptedBoard.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace quon::genicam {
namespace {

using testing::ScriptedController;

// Neighbouring type numbers are checked on purpose: 1875 is CoaXPress while 1876 is Camera Link,
// and 2658 is Camera Link HS while 2659 has no link type. The mapping therefore has to go by exact
// type and not by a number range. Unknown, zero and negative types must answer None.
TEST(BoardControllers, BoardTypesPickTheirLinkType)
{
    struct Case {
        int32_t type;
        BoardLinkType link;
    };
    const Case cases[] = {
        {1876, BoardLinkType::CameraLink},   {30097, BoardLinkType::CameraLink},
        {2642, BoardLinkType::CameraLinkHS}, {2658, BoardLinkType::CameraLinkHS},
        {2913, BoardLinkType::GigE},         {3652, BoardLinkType::GigE},
        {2915, BoardLinkType::CoaXPress},    {1875, BoardLinkType::CoaXPress},
        {2659, BoardLinkType::None},         {2911, BoardLinkType::None},
        {-1, BoardLinkType::None},           {0, BoardLinkType::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkTypeOfBoard(c.type), c.link) << c.type;
    // A board without a link type gets a null controller, not an exception; callers have to test
    // the pointer.
    EXPECT_EQ(MakeBoardController(BoardLinkType::None, nullptr, nullptr, 0), nullptr);
}

// A refused Init leaves the object usable but without a controller, so a later scan answers a code
// instead of following a null pointer.
TEST(BoardObject, InitRefusesANullGrabber)
{
    CDriver board;
    EXPECT_EQ(board.Init(nullptr, 0), -1991);
    EXPECT_EQ(board.GetController(), nullptr);
    EXPECT_EQ(board.ScanPorts(1, 0), -1017);
}

// A board object started on a four-port scripted controller.
struct ScriptedBoard : ::testing::Test {
    // The board takes ownership of the controller, so the raw pointer is taken before the move and
    // stays good while the board holds that controller. If Start fails, the fatal assertion here
    // keeps the test body from running.
    void SetUp() override
    {
        auto owned = std::make_unique<ScriptedController>(4);
        controller = owned.get();
        ASSERT_EQ(board.Start(std::move(owned)), 0);
    }
    ScriptedController* controller = nullptr;
    CDriver board;
};

// Start on its own resets the ports once, waits once and registers the board as the receiver of
// controller events. It does not scan, so the camera list is still empty afterwards.
TEST_F(ScriptedBoard, StartResetsThePortsAndTakesTheEvents)
{
    EXPECT_EQ(controller->resets, 1);
    EXPECT_EQ(controller->waits, 1);
    EXPECT_EQ(controller->sinkContext, &board);
    EXPECT_EQ(board.GetCameraCount(), 0u);
}

// Connect takes the camera's number, the link's index within that camera and, optionally, the link
// speed. Camera 1 is connected first here, yet the camera at index 0 must be the one whose master
// sits on port 0: the list follows the port order, not the order of connecting.
TEST_F(ScriptedBoard, ScanBuildsOneCameraPerMasterLinkInPortOrder)
{
    // Camera 1 on port 2 alone; camera 0 with its master on port 0 and an
    // extension on port 1.
    controller->port(2).Connect(1, 0, 3125);
    controller->port(0).Connect(0, 0);
    controller->port(1).Connect(0, 1);
    // The applet port is made different from the board port, so that a getter mixing up the two
    // would answer 1 where 3 is expected.
    controller->port(1).appletPort = 3;

    ASSERT_EQ(board.ScanPorts(0xF, 5000), 0);
    EXPECT_EQ(controller->lastMask, 0xFu);
    EXPECT_EQ(controller->lastSpeed, 5000);
    ASSERT_EQ(board.GetCameraCount(), 2u);

    CCameraInterface* first = board.GetCameraByIndex(0);
    CCameraInterface* second = board.GetCameraByIndex(1);
    EXPECT_EQ(first->GetMasterPort(), controller->ports[0].get());
    EXPECT_EQ(second->GetMasterPort(), controller->ports[2].get());
    EXPECT_EQ(first->GetNrOfLinks(), 2);
    EXPECT_EQ(second->GetNrOfLinks(), 1);
    EXPECT_EQ(first->GetDiscoverySpeed(), 5000);
    // The value starts at -1, a number that none of the three lookups may answer, so an output
    // left unwritten shows up.
    int32_t value = -1;
    ASSERT_EQ(first->GetLinkBoardPort(1, &value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(first->GetLinkAppletPort(1, &value), 0);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(first->GetLinkAppletLinkIndex(1, &value), 0);
    EXPECT_EQ(value, 1);

    EXPECT_EQ(board.GetCameraByPort(0), first);
    EXPECT_EQ(board.GetCameraByPort(2), second);
    EXPECT_EQ(board.GetCameraByPort(1), nullptr) << "an extension link is no camera's master";
    EXPECT_EQ(board.GetCameraByPort(3), nullptr);
    EXPECT_EQ(board.GetCameraByIndex(2), nullptr);
}

// Three scans show which codes rebuild the list: -1210 keeps it, while -1206 and 0 build it anew
// from the ports' present roles.
TEST_F(ScriptedBoard, ScanResultsDecideWhetherTheListIsRebuilt)
{
    controller->port(0).Connect(0, 0);
    ASSERT_EQ(board.ScanPorts(1, 0), 0);
    CCameraInterface* kept = board.GetCameraByIndex(0);

    // A failed discovery leaves the cameras (and their handles) alone.
    controller->port(3).Connect(1, 0);
    // Port 3 was connected just before this failing scan. A rebuild would give two cameras, so a
    // count of 1 and the same pointer prove that the old list was left in place.
    controller->discoveryResult = -1210;
    EXPECT_EQ(board.ScanPorts(1, 0), -1210);
    EXPECT_EQ(board.GetCameraCount(), 1u);
    EXPECT_EQ(board.GetCameraByIndex(0), kept);

    // Another layout than expected still counts as found.
    controller->discoveryResult = -1206;
    EXPECT_EQ(board.ScanPorts(1, 0), -1206);
    EXPECT_EQ(board.GetCameraCount(), 2u);

    // A port that lost its master role loses its camera.
    controller->discoveryResult = 0;
    controller->port(0).Disconnect();
    EXPECT_EQ(board.ScanPorts(1, 0), 0);
    ASSERT_EQ(board.GetCameraCount(), 1u);
    EXPECT_EQ(board.GetCameraByIndex(0)->GetMasterPort(), controller->ports[3].get());
}

// These names are answered by the board object itself, from its ports and the cameras of the last
// scan.
TEST_F(ScriptedBoard, BoardPropertiesOfItsOwn)
{
    controller->port(0).Connect(0, 0);
    controller->port(2).Connect(1, 0);
    ASSERT_EQ(board.ScanPorts(0xF, 0), 0);

    int32_t value = -1;
    EXPECT_EQ(board.GetBoardProperty("TransceiversLockedMask", &value, 1, nullptr), 0);
    // The masters sit on ports 0 and 2, so bits 0 and 2 are set: 1 + 4 = 5.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(board.GetBoardProperty("NrOfPorts", &value, 1, nullptr), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(board.GetBoardProperty("NrOfCameras", &value, 1, nullptr), 0);
    EXPECT_EQ(value, 2);
    value = 77;
    // Type 1 is the one this number is given in. Asking with type 2 is refused before anything is
    // written, which the untouched 77 shows.
    EXPECT_EQ(board.GetBoardProperty("NrOfPorts", &value, 2, nullptr), -1990);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(board.GetBoardProperty("NrOfPorts", nullptr, 1, nullptr), -1017);
    // Names are compared with their case, and an unknown name answers -2000. Setting a property
    // that can just be read answers the same code.
    EXPECT_EQ(board.GetBoardProperty("nrofports", &value, 1, nullptr), -2000);
    EXPECT_EQ(board.SetBoardProperty("NrOfPorts", &value, 1, nullptr), -2000);
}

// With four ports, index 3 is the last that exists and 4 the first that does not, so the bound is
// tested on both sides.
TEST_F(ScriptedBoard, PortAccessNeedsAPort)
{
    uint32_t word = 0;
    EXPECT_EQ(board.ReadPort(3, 0x4000, &word, 4, 200), 0);
    EXPECT_EQ(board.ReadPort(4, 0x4000, &word, 4, 200), -1017);
    EXPECT_EQ(board.WritePort(4, 0x4000, &word, 4, 200), -1017);
}

// What the callback saw, copied out for the test; second starts at -1 so that the 0 handed over by
// the board can be told from no call at all.
struct Received {
    std::vector<std::pair<uint16_t, uint32_t>> events;
    QgcBoardHandle* board = nullptr;
    int32_t second = -1;
};

int32_t recordEvent(QgcBoardHandle* board, int32_t second, QgcBoardEvent* event, void* context)
{
    auto* received = static_cast<Received*>(context);
    // emplace_back takes its arguments by reference, and a reference cannot be bound to a member
    // of a packed record; the local copies give it something to bind to.
    const uint16_t code = event->eventCode;  // copies: the record is packed
    const uint32_t mask = event->portMask;
    received->events.emplace_back(code, mask);
    received->board = board;
    received->second = second;
    return 0;
}

// Stands for a client callback that lets a C++ exception escape; the board object has to turn it
// into a code.
int32_t throwingCallback(QgcBoardHandle*, int32_t, QgcBoardEvent*, void*) { throw std::runtime_error("callback"); }

// The controller's own event kinds are translated: links up becomes code 101 and links lost 200,
// with the port mask passed on unchanged. The event raised before a callback is registered is not
// delivered later, so exactly two arrive.
TEST_F(ScriptedBoard, ControllerEventsReachTheCallbackAsBoardEvents)
{
    controller->Raise(ControllerLinksUp, 1);  // no callback yet: dropped
    Received received;
    ASSERT_EQ(board.RegisterEventCallback(recordEvent, &received), 0);
    controller->Raise(ControllerLinksUp, 5);
    controller->Raise(ControllerLinksLost, 4);
    EXPECT_EQ(received.events, (std::vector<std::pair<uint16_t, uint32_t>>{{101, 5}, {200, 4}}));
    EXPECT_EQ(received.board, reinterpret_cast<QgcBoardHandle*>(&board));
    EXPECT_EQ(received.second, 0);

    QgcBoardEvent event{101, 1};
    EXPECT_EQ(board.RegisterEventCallback(throwingCallback, nullptr), 0);
    // The exception comes back as -1999. On the controller's path nobody receives that code, and
    // the exception must still not reach the code that raised the event.
    EXPECT_EQ(board.InvokeEventCallback(&event, 0), -1999);
    controller->Raise(ControllerLinksUp, 1);  // caught inside the board object
    // Registering null takes the callback away, after which invoking it answers -1016.
    EXPECT_EQ(board.RegisterEventCallback(nullptr, nullptr), 0);
    EXPECT_EQ(board.InvokeEventCallback(&event, 0), -1016);
}

// A controller whose discovery waits while its link monitor raises an event
// (under the controller's own lock, as a real controller does).
struct BusyDiscovery : ScriptedController {
    BusyDiscovery() : ScriptedController(1) {}
    int32_t Discovery(PortMask, int32_t) override
    {
        // Discovery returns after the callback on the other thread has finished. Were the board to
        // hold the lock of its camera list while it calls Discovery, the callback would wait for
        // that lock and the join for the callback, and the test would hang instead of failing.
        std::thread monitor([this] { Raise(ControllerLinksUp, 1); });
        monitor.join();
        return 0;
    }
};

// The board handle is the board object's own address, so it can be cast back to reach the camera
// list.
int32_t countCameras(QgcBoardHandle* board, int32_t, QgcBoardEvent*, void* context)
{
    *static_cast<uint32_t*>(context) = reinterpret_cast<CDriver*>(board)->GetCameraCount();
    return 0;
}

TEST(BoardObject, ACallbackMayLookCamerasUpWhileAScanWaitsForTheController)
{
    CDriver board;
    ASSERT_EQ(board.Start(std::make_unique<BusyDiscovery>()), 0);
    // 99 tells a callback that was not called from one that counted no cameras: this controller
    // has no connected port, so 0 is expected.
    uint32_t seen = 99;
    board.RegisterEventCallback(countCameras, &seen);
    EXPECT_EQ(board.ScanPorts(1, 0), 0);
    EXPECT_EQ(seen, 0u);
}

}  // namespace
}  // namespace quon::genicam
