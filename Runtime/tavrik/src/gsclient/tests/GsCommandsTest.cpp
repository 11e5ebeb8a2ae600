// The facade against a running stand-in service: every command line byte for
// byte, the results decoded from the replies, the one-shot calls, the
// notifications and the facade's behaviour while the service comes and goes.
#include "GsException.h"
#include "GsFacade.h"
#include "GsHandleMaster.h"
#include "GsServiceConnectionD.h"
#include "GsTestSupport.h"
#include "LibraryInitController.h"
#include "NamedPipe.h"
#include "ServiceProcess.h"
#include "TempDir.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace quon::gsclient;
using namespace quon::gsclient::testing;
using quon::templates::patterns::LibraryInitController;
using namespace std::chrono;

namespace {

// The stand-in's world (see GsConnectionTest.cpp): board 0x1000, applet
// 0x1001, port groups 0x1002 and 0x1003, camera 0x1004, control channel
// 0x1005, stream channel 0x1006.
constexpr uint64_t cameraUid = 0x1004;

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(gsOpenServiceConnection(&handle), 0);
        auto connection = GsHandleMaster::instance()->getServiceConnection(handle);
        // The tree is filled by events that go on arriving after the open call has returned, so
        // the lookup takes the tree lock and repeats until the stream channel is ready. Without
        // the wait, calls that name a board or port group by index could meet a half-built tree
        // and be refused.
        ASSERT_TRUE(waitFor([&] {
            quon::templates::patterns::RecursiveMutexGuard tree(connection->d().treeMutex);
            auto it = connection->d().resources.find(0x1006);
            return it != connection->d().resources.end() && it->second->ready;
        }));
        // Opening the handle has already recorded the handshake lines. They are dropped here so
        // that a test can take an empty record to mean that its calls sent nothing.
        service.clearRecord();
    }
    void TearDown() override { gsCloseHandle(handle); }
    // Gives an empty string when nothing is recorded. Only the last line is compared because the
    // calls without a handle open a temporary connection, whose greeting is recorded ahead of the
    // command itself.
    std::string lastLine()
    {
        auto lines = service.recorded();
        return lines.empty() ? std::string() : lines.back();
    }

    // Declared first, so it is constructed before the other members and destroyed after them: the
    // library stays initialised while the service and the log capture are taken down.
    LibraryInitController use;
    LogCapture logs;
    ServiceProcess service;
    quon::testing::TempDir files;
    uint64_t handle = 0;
};

// Runs the rows as one session, so their order matters: the camera handle comes from the connect
// rows, the payload is sent before it is received, the register is written before it is read, and
// the camera is disconnected only after its last use.
TEST_F(FacadeTest, EveryCommandLineByteForByte)
{
    uint64_t camera = 0;
    uint16_t port = 0;
    uint8_t buffer[16] = {};
    uint32_t length = sizeof buffer;
    uint32_t state = 0;
    bool a = false, b = false, c = false;
    // The explicit length of 9 keeps the zero byte in the middle and what follows it; a plain C
    // string would end after "link". The nine bytes become 12 base64 characters, and that encoded
    // length is what the command line states.
    const std::string config = files.write("link.cfg", std::string("link\0cfg\n", 9)).string();
    const uint8_t bytes[3] = {1, 2, 3};
    // The lambdas capture by reference, so a row reads the camera handle when it runs, not when
    // the table is built. In the expected lines a zero number is a bare 0 and other numbers are
    // mostly hex, so a timeout of -1 appears as 0xffffffff. Text carries its encoded length in
    // decimal: the 11 characters of "quon.tavrik" give 16.
    struct Row {
        std::function<int32_t()> call;
        std::string line;
    } rows[] = {
        {[&] { return gsChangeLogLevel(handle, "quon.tavrik", 5); }, "change loglevel -  logger 16 cXVvbi50YXZyaWs= level 0x5"},
        {[&] { return gsConnectCamera(handle, &camera, cameraUid, 0, 0, 0); },
         "connect camera -  cameraUid 0x1004 boardIndex 0 portGroupIndex 0 flags 0"},
        {[&] { return gsConnectCamera(handle, &camera, cameraUid, 0xFFFFFFFF, 0xFFFFFFFF, 1); },
         "connect camera -  cameraUid 0x1004 boardIndex 0xffffffff portGroupIndex 0xffffffff flags 0x1"},
        {[&] { return gsConnectStreamChannel(camera, 1, 2, 0, 1, 3, 0x10); },
         "connect streamchannel -  cameraUid 0x1004 cameraChannelIndex 0x1 cameraInterfaceIndex 0x2 boardIndex 0 "
         "portGroupIndex 0x1 boardChannelIndex 0x3 flags 0x10"},
        {[&] { return gsConnectUdpSocket(handle, 0, 1, &port, 2); },
         "connect udp socket -  portGroupUid 0x1003 localUdpPort 0 flags 0x2"},
        {[&] { return gsDisconnectUdpSocket(handle, 0, 1, 50000); },
         "disconnect udp socket -  portGroupUid 0x1003 localUdpPort 0xc350"},
        {[&] { return gsDisconnectStreamChannel(camera, 1, 0); },
         "disconnect streamchannel -  cameraUid 0x1004 cameraChannelIndex 0x1 flags 0"},
        {[&] { return gsDiscoverCameras(handle); }, "discover cameras"},
        {[&] { return gsSetLogging(handle, true); }, "enable logging"},
        {[&] { return gsSetLogging(handle, false); }, "disable logging"},
        {[&] { return gsInvalidateCameraFeature(camera, "ExposureTime"); },
         "invalidate camera feature -  cameraUid 0x1004 feature 16 RXhwb3N1cmVUaW1l"},
        {[&] { return gsSetLinkConfiguration(handle, 0, config.c_str()); },
         "set link configuration -  boardUid 0x1000 boardConfig 12 bGluawBjZmcK"},
        {[&] { return gsGetLinkConfiguration(handle, 0, (files.str() + "/out.cfg").c_str()); },
         "get link configuration -  boardUid 0x1000"},
        {[&] { return gsSendUdpPayload(handle, 0, 0, 50001, 0xC0A80001, 3956, "ping", 4); },
         "send udp payload -  portGroupUid 0x1002 localUdpPort 0xc351 remoteIp 0xc0a80001 remoteUdpPort 0xf74 "
         "content 8 cGluZw=="},
        {[&] { return gsRecvUdpPayload(handle, 0, 0, 50001, buffer, &length, -1); },
         "recv udp payload -  portGroupUid 0x1002 localUdpPort 0xc351 timeout 0xffffffff"},
        {[&] { return gsRegisterWrite(camera, bytes, 0x100000000, 3); },
         "register write -  cameraUid 0x1004 address 0x100000000 content 4 AQID"},
        {[&] { return gsRegisterRead(camera, buffer, 0xFFFFFFFF, 4); },
         "register read -  cameraUid 0x1004 address 0xffffffff length 0x4"},
        {[&] { return gsRemoveCxpCameras(handle, 0); }, "remove cxp cameras -  boardUid 0x1000"},
        {[&] { return gsRestartCxpDiscoveryCycle(handle, 0, 0xF, -1, 12500, 1, 0, 2, 0x123456789, &a, &b, &c); },
         "restart cxp discovery cycle -  boardUid 0x1000 linkMask 0xf timeout 0xffffffff linkSpeed 0x30d4 powerCycle "
         "0x1 powerCycleBootupWaitingTime 0 mode 0x2 pollingSequenceId 0x123456789"},
        {[&] { return gsRestartIpConfiguration(handle, 0, 1); }, "restart ip configuration -  portGroupUid 0x1003"},
        {[&] { return gsSendActionCommand(handle, 0, 0, 0xC0A800FF, 1, 2, 0xFFFFFFFF); },
         "send action command -  portGroupUid 0x1002 targetIp 0xc0a800ff deviceKey 0x1 groupKey 0x2 groupMask "
         "0xffffffff"},
        {[&] { return gsSendForceIpCommand(handle, 0, 0, 0x30532A1B2C, 0xC0A80002, 0xFFFFFF00, 0xC0A80001); },
         "send force ip command -  portGroupUid 0x1002 cameraMac 0x30532a1b2c staticIp 0xc0a80002 staticIpMask "
         "0xffffff00 staticIpGateway 0xc0a80001"},
        {[&] { return gsSetIpConfiguration(handle, 0, 0, true, false, 0xC0A80002, 0xFFFFFF00, 0xC0A80001); },
         "set ip configuration -  portGroupUid 0x1002 dhcpEnabled 1 staticIpEnabled 0 staticIp 16 "
         "MTkyLjE2OC4wLjI= staticIpMask 20 MjU1LjI1NS4yNTUuMA== staticIpGateway 16 MTkyLjE2OC4wLjE="},
        {[&] { return gsSetProperty(handle, cameraUid, "Gain", ""); },
         "set property -  resourceUid 0x1004 name 8 R2Fpbg== value 0 "},
        {[&] { return gsDisconnectCamera(camera, 0); }, "disconnect camera -  cameraUid 0x1004 flags 0"},
        {[&] { return gsToggleServiceState(true); }, "toggle servicestate -  enable 0x1"},
        {[&] { return gsToggleServiceBoardState(0, 0); }, "toggle serviceboardstate -  boardIndex 0 enable 0"},
        {[&] { return gsGetServiceBoardState(0, &state); }, "serviceboardstate -  boardIndex 0"},
        {[&] { return gsGetServiceState(&state); }, "servicestate"},
    };
    // The result is checked before the line, and the row's line labels a failure. Board and port
    // group indexes are turned into uids on the way: board 0 with port group 1 is sent as 0x1003.
    for (const auto& row : rows) {
        EXPECT_EQ(row.call(), 0) << row.line;
        EXPECT_EQ(lastLine(), row.line);
    }
    // What came back with the completions.
    EXPECT_EQ(port, 50000);
    // The length went in as the buffer's capacity of 16 and came back as the size of the received
    // "ping".
    EXPECT_EQ(length, 4u);
    // The read starts at 0xFFFFFFFF and runs over the 32-bit boundary: its first byte lies below
    // the written range, the next three are the 1, 2, 3 written from 0x100000000. An address cut
    // to 32 bits on the way would show here.
    EXPECT_EQ(std::memcmp(buffer, "\xff\x01\x02\x03", 4), 0);  // the byte at 2^32 was written
    EXPECT_TRUE(a && b && !c);
    // Binary mode keeps the line end as it was stored, so the nine bytes from the set row can be
    // compared exactly with what the get row wrote.
    std::ifstream out(files.str() + "/out.cfg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), std::string("link\0cfg\n", 9));
    // Two rows write this variable; the value left is that of the service state, asked for last,
    // not the board state before it.
    EXPECT_EQ(state, 5u);
}

// Feeds chosen results to the facade and checks the output parameters. The outputs are preset to
// something other than the expected value wherever an unwritten one could otherwise pass.
TEST_F(FacadeTest, ResultsDecodedFromCompletions)
{
    uint8_t buffer[100] = {};
    // In and out parameter: capacity before the call, bytes delivered after it. With room for 4
    // the ten-byte payload is cut to "0123", and the next receive with room for 100 still gets all
    // ten bytes.
    uint32_t length = 4;
    ASSERT_EQ(gsSendUdpPayload(handle, 0, 0, 1, 2, 3, "0123456789", 10), 0);
    ASSERT_EQ(gsRecvUdpPayload(handle, 0, 0, 1, buffer, &length, 10), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    length = sizeof buffer;
    ASSERT_EQ(gsRecvUdpPayload(handle, 0, 0, 1, buffer, &length, 10), 0);
    EXPECT_EQ(length, 10u);

    // One result number sets three flags, and they do not simply grow with it: -1 sets none, 1 the
    // first two, 2 all three, and 7 only the first.
    struct Cxp {
        std::string result;
        bool first, second, third;
    } cases[] = {{"-1", false, false, false}, {"1", true, true, false}, {"2", true, true, true}, {"7", true, false, false}};
    for (const auto& c : cases) {
        service.control("cxp-result " + c.result);
        // Each flag starts as the opposite of what is expected. For result 7 they start as false,
        // true, true, so a flag the call failed to write would be noticed.
        bool f = !c.first, s = !c.second, t = !c.third;
        ASSERT_EQ(gsRestartCxpDiscoveryCycle(handle, 0, 1, 0, 0, 0, 0, 0, 0, &f, &s, &t), 0);
        EXPECT_EQ(f, c.first) << c.result;
        EXPECT_EQ(s, c.second) << c.result;
        EXPECT_EQ(t, c.third) << c.result;
    }
    // A reply of 100 instead of a completion: all outputs false, optional ones left out.
    service.control("reply 100\\n001");
    bool f = true;
    // The scripted reply serves this one command; the socket calls below get ordinary replies
    // again.
    ASSERT_EQ(gsRestartCxpDiscoveryCycle(handle, 0, 1, 0, 0, 0, 0, 0, 0, &f, nullptr, nullptr), 0);
    EXPECT_FALSE(f);
    // Two ports handed out, then the second one asked for again.
    uint16_t first = 0, second = 0;
    // A port of 0 on entry asks the service to choose one, and the choice is written back. The
    // third call below therefore requests the number still held in second, which is taken.
    ASSERT_EQ(gsConnectUdpSocket(handle, 0, 0, &first, 0), 0);
    ASSERT_EQ(gsConnectUdpSocket(handle, 0, 0, &second, 0), 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(gsConnectUdpSocket(handle, 0, 0, &second, 0), GsUdpPortInUse);
    // Port 9 was never connected, so there is nothing to disconnect.
    EXPECT_EQ(gsDisconnectUdpSocket(handle, 0, 0, 9), GsUdpPortNotInUse);
}

TEST_F(FacadeTest, ChecksComeBeforeAnythingIsSent)
{
    uint64_t camera = 0;
    uint16_t port = 0;
    uint32_t state = 0;
    // Some rows fix the order of the checks: the same missing file gives an I/O error for board 0
    // but an illegal index for board 3, so the board is looked up before the file is read. An
    // index of 0xFFFFFFFF for the board is accepted together with the same value for the port
    // group, but not with port group 2.
    const std::pair<std::function<int32_t()>, int32_t> cases[] = {
        {[&] { return gsConnectCamera(handle, &camera, cameraUid, 0xFFFFFFFF, 2, 0); }, GsIllegalIndexCombination},
        {[&] { return gsConnectCamera(handle, &camera, 0x9999, 0, 0, 0); }, GsIllegalCameraUid},
        {[&] { return gsConnectCamera(handle, nullptr, cameraUid, 0, 0, 0); }, GsNullPointer},
        {[&] { return gsConnectUdpSocket(handle, 5, 0, &port, 0); }, GsIllegalBoardIndex},
        {[&] { return gsConnectUdpSocket(handle, 0, 7, &port, 0); }, GsIllegalPortGroupIndex},
        {[&] { return gsConnectUdpSocket(handle, 0, 0, nullptr, 0); }, GsNullPointer},
        {[&] { return gsSetProperty(handle, 0x9999, "a", "b"); }, GsIllegalResourceUid},
        {[&] { return gsSetProperty(handle, cameraUid, nullptr, "b"); }, GsNullPointer},
        {[&] { return gsSetLinkConfiguration(handle, 0, (files.str() + "/missing").c_str()); }, GsIoError},
        {[&] { return gsSetLinkConfiguration(handle, 3, (files.str() + "/missing").c_str()); }, GsIllegalBoardIndex},
        {[&] { return gsRemoveCxpCameras(handle, 1); }, GsIllegalBoardIndex},
        {[&] { return gsGetServiceBoardState(0, nullptr); }, GsNullPointer},
        {[&] { return gsGetServiceState(nullptr); }, GsNullPointer},
        {[&] { return gsFreezeState(handle, nullptr); }, GsNullPointer},
        {[&] { return gsDiscoverCameras(handle + 100); }, GsUnknownHandle},
        {[&] { return gsSetResourceAnnounced(handle, 0, true); }, GsNoCallback},
    };
    for (const auto& [call, code] : cases)
        EXPECT_EQ(call(), code);
    // This also covers the calls that open a temporary connection: their null checks must come
    // before connecting, or the greeting would be in the record.
    EXPECT_TRUE(service.recorded().empty());
    // A camera handle where a service handle belongs.
    ASSERT_EQ(gsConnectCamera(handle, &camera, cameraUid, 0, 0, 0), 0);
    EXPECT_EQ(gsDiscoverCameras(camera), GsWrongHandleType);
    // The opposite mix-up, a service handle where a camera handle belongs. The state variable only
    // serves as a four-byte buffer.
    EXPECT_EQ(gsRegisterRead(handle, &state, 0, 4), GsWrongHandleType);
    // A command the service rejects gives its mapped code, handle or not.
    service.control("status 204");
    // The scripted status is used up by this one command.
    EXPECT_EQ(gsDiscoverCameras(handle), GsBusy);
    service.control("status 209 servicestate");  // not the temporary connection's greeting
    EXPECT_EQ(gsGetServiceState(&state), GsControlChannelLost);
    EXPECT_EQ(gsGetServiceBoardState(4, &state), GsIllegalBoardIndex);
}

// Follows a camera handle through its life: shared while the camera is connected, replaced after a
// disconnection, invalidated when the control channel disappears, and gone once closed.
TEST_F(FacadeTest, CameraHandlesAreSettledAndInvalidatedWithTheirControlChannel)
{
    uint64_t camera = 0, again = 0;
    ASSERT_EQ(gsConnectCamera(handle, &camera, cameraUid, 0, 0, 0), 0);
    ASSERT_EQ(gsConnectCamera(handle, &again, cameraUid, 0, 0, 0), 0);
    EXPECT_EQ(again, camera);  // the camera's stored connection
    uint64_t kept = camera;
    ASSERT_EQ(gsConnectCamera(handle, &kept, cameraUid, 0, 0, 1), 0);
    EXPECT_EQ(kept, camera);
    ASSERT_EQ(gsDisconnectCamera(camera, 0), 0);
    ASSERT_EQ(gsConnectCamera(handle, &again, cameraUid, 0, 0, 0), 0);
    EXPECT_NE(again, camera);  // a new one after the disconnection
    camera = again;

    Recorder recorder;
    ASSERT_EQ(gsSetCallback(handle, &Recorder::callback, &recorder), 0);
    // Removes the control channel from the tree. The event is handled on another thread, so the
    // test waits for notification 1100 before it expects the handle to be invalid.
    service.control("event 2 - uid 0x1005");
    ASSERT_TRUE(waitFor([&] { return recorder.count(1100) == 1; }));
    EXPECT_EQ(gsDisconnectCamera(camera, 0), GsHandleInvalidated);
    EXPECT_EQ(gsRegisterRead(camera, &again, 0, 8), GsHandleInvalidated);
    // An invalidated handle keeps its entry until it is closed, so closing succeeds once, and
    // afterwards the same number is unknown.
    EXPECT_EQ(gsCloseHandle(camera), 0);
    EXPECT_EQ(gsDisconnectCamera(camera, 0), GsUnknownHandle);
}

// The replay happens inside the announcing call, which is why its records are compared without
// waiting, while the live events further down need a wait.
TEST_F(FacadeTest, AnnouncingReplaysTheTreeInOrder)
{
    Recorder recorder;
    ASSERT_EQ(gsSetCallback(handle, &Recorder::callback, &recorder), 0);
    ASSERT_EQ(gsSetResourceAnnounced(handle, 0x9999, true), GsIllegalResourceUid);
    // Uid 0 stands for the root. Its replay reaches the boards and cameras themselves; what hangs
    // below a board or camera is reported when that resource is announced.
    ASSERT_EQ(gsSetResourceAnnounced(handle, 0, true), 0);
    // Loggers, the service flag, root properties (none), boards, cameras.
    EXPECT_EQ(recorder.types(), (std::vector<int32_t>{1302, 1300, 200, 700}));
    // Taking the records also empties the recorder, whereas asking for the types leaves them in
    // place. The checks for an empty list below rely on this.
    auto seen = recorder.taken();
    EXPECT_EQ(seen[0].text, "quon.service");
    EXPECT_EQ(seen[0].value, 3);
    EXPECT_EQ(seen[2].uids[0], 0x1000u);
    EXPECT_EQ(seen[2].numbers[0], 0x1A2B3C00);
    EXPECT_EQ(seen[2].propertyNames, (std::vector<std::string>{"availability", "index", "serial", "type"}));
    ASSERT_EQ(gsSetResourceAnnounced(handle, 0, true), 0);
    EXPECT_TRUE(recorder.types().empty());  // already on: no second replay

    ASSERT_EQ(gsSetResourceAnnounced(handle, 0x1000, true), 0);  // the board
    // The two port groups give the two 600 records. Type 1000 comes again for the camera, since
    // board and camera both link to the one stream channel.
    EXPECT_EQ(recorder.types(), (std::vector<int32_t>{600, 600, 1000, 400}));
    recorder.taken();
    ASSERT_EQ(gsSetResourceAnnounced(handle, cameraUid, true), 0);
    EXPECT_EQ(recorder.types(), (std::vector<int32_t>{800, 900, 1000}));
    seen = recorder.taken();
    // The 900 record names port group 0x1002, the one the camera is attached to.
    EXPECT_EQ(seen[1].uids[2], 0x1002u);

    // Live events of announced resources.
    service.control("event 4 - uid 0x1004 flags 0x2 name 8 R2Fpbg== value 4 MTI=");
    service.control("event 11 - uid 0x1004 feature 4 R2Fpbg==");
    // Events are handled in the order sent, so once the second one has been seen the property
    // change before it has been recorded too.
    ASSERT_TRUE(waitFor([&] { return recorder.count(903) == 1; }));
    seen = recorder.taken();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 500);
    EXPECT_EQ(seen[0].propertyNames, std::vector<std::string>{"Gain"});
    EXPECT_EQ(seen[1].text, "Gain");

    // Removing the callback switches everything off.
    ASSERT_EQ(gsSetCallback(handle, nullptr, nullptr), 0);
    // The same recorder is registered again, but no resource is announced for it, so the property
    // event below must leave no record.
    ASSERT_EQ(gsSetCallback(handle, &Recorder::callback, &recorder), 0);
    service.control("event 4 - uid 0x1004 flags 0 name 8 R2Fpbg== value 4 MTM=");
    service.control("event 5 - uid 0x1004 status 0x7 message 4 b29wcw==");  // 1102 needs no flag
    // The 1102 record marks the end of the wait: had the earlier property event been reported, it
    // would already stand before it in the list.
    ASSERT_TRUE(waitFor([&] { return recorder.count(1102) == 1; }));
    EXPECT_EQ(recorder.types(), std::vector<int32_t>{1102});
}

// The completion of a pending command arrives on the event thread, so a callback waiting there
// would block the very thread it waits for. Such a command is refused with a code, while one
// answered at once goes through.
TEST_F(FacadeTest, CommandsFromTheEventThreadThatWouldWaitAreRefused)
{
    Recorder recorder;
    // Written on the event thread and read by the test, hence atomic; -1 means not run yet.
    std::atomic<int32_t> pendingCode{-1}, plainCode{-1};
    recorder.hook = [&](const UserEventRecord& r) {
        // The hook also sees the 800, 900 and 1000 records replayed by the announcing call on the
        // test's own thread. Only 903, sent as a live event, runs the commands on the event
        // thread.
        if (r.type != 903)
            return;
        auto connection = GsHandleMaster::instance()->getServiceConnection(handle);
        uint32_t state = 0;
        try {
            connection->getServiceState(&state);  // answered 206: its completion would come on this thread
            pendingCode = 0;
        } catch (const GsException& e) {
            pendingCode = e.code();
        }
        try {
            connection->discoverCameras();  // answered 100 at once
            plainCode = 0;
        } catch (const GsException& e) {
            plainCode = e.code();
        }
    };
    ASSERT_EQ(gsSetCallback(handle, &Recorder::callback, &recorder), 0);
    ASSERT_EQ(gsSetResourceAnnounced(handle, cameraUid, true), 0);
    service.control("event 11 - uid 0x1004 feature 0");
    // The plain result is stored last, so once it is set the pending one is final as well.
    ASSERT_TRUE(waitFor([&] { return plainCode != -1; }));
    EXPECT_EQ(pendingCode, GsCommandFromCallback);
    EXPECT_EQ(plainCode, 0);
    uint32_t state = 0;
    EXPECT_EQ(gsGetServiceState(&state), 0);  // the connection goes on
}

TEST_F(FacadeTest, BoardHandOverAndShutdownSeenByTheService)
{
    uint32_t state = 0;
    ASSERT_EQ(gsGetServiceState(&state), 0);
    EXPECT_EQ(state & 5, 5u);
    ASSERT_EQ(gsGetServiceBoardState(0, &state), 0);
    EXPECT_EQ(state & 3, 3u);  // the service holds the board
    // Disabling takes the board from 3 to 1: the bit of value 2 goes and the bit of value 1 stays.
    // Enabling it again brings back 3.
    ASSERT_EQ(gsToggleServiceBoardState(0, 0), 0);
    EXPECT_EQ(service.control("state"), "ok 5 0:1");
    ASSERT_EQ(gsGetServiceBoardState(0, &state), 0);
    EXPECT_EQ(state & 3, 1u);
    ASSERT_EQ(gsToggleServiceBoardState(0, 1), 0);
    EXPECT_EQ(service.control("state"), "ok 5 0:3");
    EXPECT_EQ(gsToggleServiceBoardState(3, 1), GsIllegalBoardIndex);
    // The fixture's handle is still open here, so TearDown closes it after the service has ended
    // and ignores the result.
    ASSERT_EQ(gsShutdownService(), 0);
    EXPECT_EQ(service.waitExit(30000), 0);  // a sanitizer build on a loaded machine ends slowly
}

// Uses no fixture, since that would start a service. The two state queries treat a missing service
// as an answer, success with state 0, while the calls that want to change something fail. The
// preset 77 shows that the 0 was really written.
TEST(FacadeWithoutService, NoConnectionResults)
{
    LibraryInitController use;
    uint32_t state = 77;
    EXPECT_EQ(gsGetServiceState(&state), 0);
    EXPECT_EQ(state, 0u);
    state = 77;
    EXPECT_EQ(gsGetServiceBoardState(0, &state), 0);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(gsShutdownService(), GsConnectionFailed);
    EXPECT_EQ(gsToggleServiceBoardState(0, 1), GsConnectionFailed);
    EXPECT_EQ(gsToggleServiceState(true), GsConnectionFailed);
    EXPECT_EQ(gsGetServiceBoardState(0, nullptr), GsNullPointer);
    uint64_t handle = 5;
    EXPECT_EQ(gsOpenServiceConnection(&handle), GsConnectionFailed);
    // A failed open leaves the caller's variable as it was.
    EXPECT_EQ(handle, 5u);
    EXPECT_EQ(gsCloseHandle(1), GsUnknownHandle);
}

// Eight threads call the facade while the service is killed and started
// again: every call returns a code of the table, none hangs, and the lock is
// free at the end.
TEST(FacadeUnderChurn, EightThreadsWhileTheServiceComesAndGoes)
{
    LibraryInitController use;
    // Held by pointer so that the process can be replaced while the threads go on calling.
    auto service = std::make_unique<ServiceProcess>();
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, unexpected{0};
    // An unknown handle is expected, because a thread's handle is 0 until its first successful
    // open and is closed again right after it.
    const std::set<int32_t> allowed = {0, GsUnknownHandle, GsConnectionLost, GsConnectionFailed,
                                       GsCommunicationError, GsInternalError, GsCommandFromCallback};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            uint64_t handle = 0;
            while (!stop) {
                int32_t code = 0;
                uint32_t state = 0;
                // The counter is shared by all threads, so each thread's choice shifts with the
                // progress of the others and the calls overlap in changing combinations.
                switch ((t + calls) % 4) {
                case 0: code = gsGetServiceState(&state); break;
                case 1:
                    code = gsOpenServiceConnection(&handle);
                    if (code == 0)
                        code = gsCloseHandle(handle);
                    break;
                case 2: code = gsGetServiceBoardState(0, &state); break;
                case 3: code = gsCheckServiceConnection(handle); break;
                }
                ++calls;
                if (!allowed.count(code))
                    ++unexpected;
            }
        });
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(milliseconds(150));
        // The explicit kill is needed: the assignment below constructs the new process before it
        // destroys the old object, so two services would otherwise overlap.
        service->kill();
        std::this_thread::sleep_for(milliseconds(100));
        service = std::make_unique<ServiceProcess>();
    }
    std::this_thread::sleep_for(milliseconds(150));
    // Enough calls made: a loaded machine may have run the callers little so far.
    const auto deadline = steady_clock::now() + seconds(20);
    // The deadline only bounds the wait; if too few calls were made by then, the count check below
    // fails instead of the test hanging.
    while (calls <= 50 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(calls, 50);
    EXPECT_EQ(unexpected, 0);
    auto& facadeLock = quon::templates::platform::pipe_statics::facadeMutex();
    // The threads have been joined, so nobody can rightly hold the lock now; failing to get it
    // would mean that some call returned without releasing it. It is released again before the
    // next facade call.
    ASSERT_TRUE(facadeLock.try_lock());
    facadeLock.unlock();
    uint32_t state = 0;
    EXPECT_EQ(gsGetServiceState(&state), 0);
    // The last service started is still running, so the facade must reach it after all the losses.
    EXPECT_EQ(state, 5u);
}

}  // namespace
