// The connection against a running stand-in service: handshake, command and
// reply pairing, transactions, events during and after the handshake, loss of
// the service, the tree it describes and the handles that name it all.
#include "GsException.h"
#include "Timing.h"
#include "GsFacade.h"
#include "GsHandleMaster.h"
#include "GsServiceConnectionD.h"
#include "GsTestSupport.h"
#include "LibraryInitController.h"
#include "ServiceProcess.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

using namespace quon::gsclient;
using namespace quon::gsclient::testing;
using quon::templates::patterns::LibraryInitController;
using quon::templates::patterns::RecursiveMutexGuard;
using namespace std::chrono;

namespace {

// The stand-in's world for its one default board: board 0x1000, applet
// 0x1001, port groups 0x1002 (index 0) and 0x1003, camera 0x1004 on 0x1002
// with control channel 0x1005 and stream channel 0x1006.
constexpr uint64_t boardUid = 0x1000, portGroupUid = 0x1002, cameraUid = 0x1004, controlUid = 0x1005;

int32_t codeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const GsException& e) {
        return e.code();
    }
    return 0;
}

class ConnectionTest : public ::testing::Test {
protected:
    std::shared_ptr<GsServiceConnection> connect()
    {
        auto connection = GsServiceConnection::create();
        EXPECT_TRUE(connection->isConnected());
        return connection;
    }
    // True once the connection's tree holds the uid.
    bool hasResource(GsServiceConnection& c, uint64_t uid)
    {
        return waitFor([&] {
            RecursiveMutexGuard tree(c.d().treeMutex);
            return c.d().resources.count(uid) != 0 && c.d().resources[uid]->ready;
        });
    }
    // True once a command of another thread has been sent and waits for its
    // completion: a sleep cannot tell that on a loaded machine.
    static bool commandWaits(GsServiceConnection& c)
    {
        return waitFor([&] {
            std::lock_guard<std::mutex> guard(c.d().pendingLock);
            return !c.d().pending.empty();
        });
    }

    LibraryInitController use;
    LogCapture logs;
    ServiceProcess service;
};

TEST_F(ConnectionTest, HandshakePairsThePipesAndCommandsGetTheirReplies)
{
    auto connection = connect();
    EXPECT_EQ(service.recorded(),
              (std::vector<std::string>{"set event client connection id 42", "establish service connection"}));
    uint32_t state = 0;
    connection->getServiceState(&state);  // 206, completed on the paired event pipe
    EXPECT_EQ(state, 5u);
    EXPECT_EQ(codeOf([&] { connection->getServiceBoardState(7, &state); }), GsIllegalBoardIndex);
    // Several threads at once: every reply goes to its own command.
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (uint32_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) {
                uint32_t value = 0;
                if (i % 2 == 0) {
                    connection->getServiceState(&value);
                    right += value == 5;
                } else {
                    right += codeOf([&] { connection->getServiceBoardState(9, &value); }) == GsIllegalBoardIndex;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, 80);
}

TEST_F(ConnectionTest, ConnectionIdLineForms)
{
    // "000" and a blank before the number; "000" directly followed by digits
    // loses its fourth character; events before the id are events.
    service.control("pre-id 9 - logger 4 YWJj level 0x7");
    service.control("id-line 00042");
    auto connection = connect();
    const auto lines = service.recorded();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "set event client connection id 2");
    EXPECT_TRUE(waitFor([&] {
        RecursiveMutexGuard tree(connection->d().treeMutex);
        return connection->d().loggerLevels.count("abc") && connection->d().loggerLevels["abc"] == 7;
    }));
}

// An id line that yields no usable id fails the connection with its record
// before the command pipe is told anything; the next attempt connects.
TEST_F(ConnectionTest, ConnectionIdLinesWithoutAnIdFailTheConnection)
{
    const char* const lines[] = {"000 x", "000 0", "00000", "000 18446744073709551616"};
    size_t failures = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        service.clearRecord();
        service.control(std::string("id-line ") + line);
        auto connection = GsServiceConnection::create();
        EXPECT_FALSE(connection->isConnected());
        for (const auto& command : service.recorded())
            EXPECT_EQ(command.rfind("set event client connection id", 0), std::string::npos) << command;
        EXPECT_EQ(logs.texts("Retrieving event client connection id failed.", "GsServiceConnection").size(),
                  ++failures);
        EXPECT_TRUE(connection->ensureConnected(false));
    }
}

TEST_F(ConnectionTest, TransactionsCompletedBeforeOrAfterTheWait)
{
    auto connection = connect();
    uint32_t state = 0;
    service.control("complete-first on");
    connection->getServiceState(&state);
    EXPECT_EQ(state, 5u);
    service.control("complete-first off");
    service.control("hold on");
    std::atomic<int32_t> code{-1};
    std::thread waiter([&] { code = codeOf([&] { connection->getServiceBoardState(0, &state); }); });
    EXPECT_TRUE(commandWaits(*connection));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(code, -1);  // still waiting: no time-out
    connection->discoverCameras();  // a waiting command does not block the next exchange
    service.control("hold off");
    service.control("release");
    waiter.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(state, 3u);
}

// A completion that no command can claim any more is not kept: otherwise a
// service repeating or inventing completions grows the table for the
// connection's life, and a stale entry would answer a later command that
// gets the same id.
TEST_F(ConnectionTest, CompletionsNoCommandClaimsAreNotKept)
{
    auto connection = connect();
    auto& d = connection->d();
    auto pendingIds = [&] {
        std::lock_guard<std::mutex> guard(d.pendingLock);
        std::vector<uint64_t> ids;
        for (const auto& entry : d.pending)
            ids.push_back(entry.first);
        return ids;
    };
    auto completion = [](uint64_t id) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(id));
        return std::string("event 6 - transactionId ") + hex + " errorCode 0x64 result 0";
    };
    const std::string dropped = "that no command waits for";
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"never started, no command on its way",
         [&] {
             service.control(completion(0xdead));
             EXPECT_TRUE(waitFor([&] { return logs.texts(dropped).size() == 1; }));
         }},
        {"arrives while another command waits for its reply",
         [&] {
             service.control("slow 300");
             uint32_t state = 0;
             std::thread command([&] { connection->getServiceState(&state); });
             std::this_thread::sleep_for(milliseconds(100));
             service.control(completion(0xbeef));
             command.join();
             EXPECT_EQ(state, 5u);  // its own completion still reached it
         }},
        {"repeats the completion of a finished command",
         [&] {
             service.control("hold on");
             uint32_t state = 0;
             std::thread command([&] { connection->getServiceState(&state); });
             ASSERT_TRUE(waitFor([&] { return pendingIds().size() == 1; }));
             const uint64_t id = pendingIds()[0];
             service.control("hold off");
             service.control("release");
             command.join();
             EXPECT_EQ(state, 5u);
             const size_t before = logs.texts(dropped).size();
             service.control(completion(id));
             EXPECT_TRUE(waitFor([&] { return logs.texts(dropped).size() == before + 1; }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        // A later command finds nothing left behind and is answered by its own completion.
        uint32_t state = 0;
        connection->getServiceState(&state);
        EXPECT_EQ(state, 5u);
        EXPECT_TRUE(pendingIds().empty());
    }
}

TEST_F(ConnectionTest, MalformedRepliesGiveCommunicationError)
{
    auto connection = connect();
    const std::pair<std::string, int32_t> cases[] = {
        {"001", GsCommunicationError},                // no reply line
        {"ok\\n001", GsCommunicationError},           // no status
        {"206\\n001", GsCommunicationError},          // pending without id
        {"216 what\\n001", GsInternalError},          // unknown status
        {"first\\n204 busy\\n001", GsBusy},           // only the last line counts
        {"100\\n001 trailing", GsSuccess},
    };
    for (const auto& [reply, expected] : cases) {
        service.control("reply " + reply);
        EXPECT_EQ(codeOf([&] { connection->discoverCameras(); }), expected) << reply;
    }
    // An empty reply line ends the reading early; the next command still works.
    service.control("reply \\n100\\n001");
    EXPECT_EQ(codeOf([&] { connection->discoverCameras(); }), GsCommunicationError);
}

TEST_F(ConnectionTest, ServiceKilledMidCommandReportsOneLossAndDoesNotHang)
{
    Recorder recorder;
    auto connection = connect();
    connection->setCallback(&Recorder::callback, &recorder);
    service.control("slow 3000");
    std::atomic<int32_t> code{-1};
    const auto start = steady_clock::now();
    std::thread caller([&] {
        uint32_t state = 0;
        code = codeOf([&] { connection->getServiceState(&state); });
    });
    std::this_thread::sleep_for(milliseconds(200));
    service.kill();
    caller.join();
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
    EXPECT_TRUE(code == GsConnectionLost || code == GsCommunicationError) << code;
    EXPECT_TRUE(waitFor([&] { return recorder.count(100) == 1; }));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(recorder.count(100), 1u);
    EXPECT_FALSE(connection->isConnected());
    // The tree is back to the root alone; later commands fail at once.
    {
        RecursiveMutexGuard tree(connection->d().treeMutex);
        EXPECT_EQ(connection->d().resources.size(), 1u);
    }
    EXPECT_EQ(codeOf([&] { connection->discoverCameras(); }), GsConnectionLost);
}

TEST_F(ConnectionTest, DroppedConnectionWakesWaitersAndReconnectsOnDemand)
{
    Recorder recorder;
    auto connection = connect();
    connection->setCallback(&Recorder::callback, &recorder);
    // A command issued from the connection-lost notification is refused.
    std::atomic<int32_t> fromCallback{-1};
    recorder.hook = [&](const UserEventRecord& r) {
        if (r.type == 100)
            fromCallback = codeOf([&] { connection->discoverCameras(); });
    };
    service.control("hold on");
    std::atomic<int32_t> code{-1};
    std::thread waiter([&] {
        uint32_t state = 0;
        code = codeOf([&] { connection->getServiceState(&state); });
    });
    // Sent before the drop: a command sent after it would reconnect and be held for good.
    EXPECT_TRUE(commandWaits(*connection));
    service.control("drop");
    waiter.join();
    // The waiter woke: 999 when it could reconnect at once, else 5.
    EXPECT_TRUE(code == GsInternalError || code == GsConnectionLost) << code;
    EXPECT_TRUE(waitFor([&] { return recorder.count(100) == 1; }));
    EXPECT_EQ(fromCallback, GsCommandFromCallback);
    service.control("hold off");
    // The next command reconnects (once the loss has been reported).
    uint32_t state = 0;
    EXPECT_TRUE(waitFor([&] { return codeOf([&] { connection->getServiceState(&state); }) == 0; }));
    EXPECT_EQ(state, 5u);
    EXPECT_TRUE(hasResource(*connection, cameraUid));  // a fresh tree from the new connection
}

TEST_F(ConnectionTest, EventsAfterTheHandshakeBuildAndChangeTheTree)
{
    auto connection = connect();
    ASSERT_TRUE(hasResource(*connection, controlUid));
    auto& d = connection->d();
    {
        RecursiveMutexGuard tree(d.treeMutex);
        auto board = findBoard(*d.state, 0);
        ASSERT_TRUE(board);
        EXPECT_EQ(board->uid, boardUid);
        EXPECT_EQ(board->serial, 0x1A2B3C00u);
        EXPECT_EQ(findPortGroup(*board, 0)->uid, portGroupUid);
        EXPECT_TRUE(d.serviceFlag);
    }
    // Scripted events, malformed ones among them: logged and skipped.
    const std::string malformed[] = {"0 - uid 0x1004 type 0x3 parent 0xffffffffffffffff", "3 - source 0x1004",
                                     "13", "4 - uid 0x1000 flags 0 name 8 c2VyaWFs value 2 LQ=="};
    for (const auto& line : malformed)
        service.control("event " + line);
    service.control("event 0 - uid 0x2000 type 0x3 parent 0xffffffffffffffff");
    service.control("event 1 - uid 0x2000");
    ASSERT_TRUE(hasResource(*connection, 0x2000));
    EXPECT_EQ(logs.texts().size(), std::size(malformed));
    {
        RecursiveMutexGuard tree(d.treeMutex);
        EXPECT_EQ(d.state->cameras.size(), 2u);
        EXPECT_EQ(findBoard(*d.state, 0)->serial, 0x1A2B3C00u);
    }
    service.control("event 2 - uid 0x2000");
    EXPECT_TRUE(waitFor([&] {
        RecursiveMutexGuard tree(d.treeMutex);
        return d.state->cameras.size() == 1;
    }));
}

TEST_F(ConnectionTest, WithoutAServiceNothingConnectsAndNothingWaits)
{
    service.kill();
    EXPECT_TRUE(quon::testing::endsWithin(milliseconds(500), [] {
        auto connection = GsServiceConnection::create();
        EXPECT_FALSE(connection->isConnected());
        uint64_t handle = 77;
        EXPECT_EQ(gsOpenServiceConnection(&handle), GsConnectionFailed);
        EXPECT_EQ(handle, 77u);
        EXPECT_EQ(gsOpenServiceConnection(nullptr), GsNullPointer);
    }));
    const auto records = logs.texts("CreateFile(...) failed.", "quon.core.plex.ProtocolClient");
    EXPECT_FALSE(records.empty());
}

TEST_F(ConnectionTest, HandlesOfConnectionsAndTheirChildren)
{
    uint64_t first = 0, second = 0, third = 0;
    ASSERT_EQ(gsOpenServiceConnection(&first), 0);
    ASSERT_EQ(gsOpenServiceConnection(&second), 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(gsCloseHandle(second), 0);
    ASSERT_EQ(gsOpenServiceConnection(&second), 0);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(gsCloseHandle(first), 0);
    ASSERT_EQ(gsOpenServiceConnection(&third), 0);
    EXPECT_EQ(third, 3u);

    auto connection = GsHandleMaster::instance()->getServiceConnection(second);
    ASSERT_TRUE(hasResource(*connection, cameraUid));
    uint64_t camera = 0, frozen = 0;
    ASSERT_EQ(gsConnectCamera(second, &camera, cameraUid, 0, 0, 0), 0);
    ASSERT_EQ(gsFreezeState(second, &frozen), 0);
    EXPECT_NE(gsGetFrozenState(frozen), nullptr);
    EXPECT_EQ(gsGetFrozenState(second), nullptr);  // wrong kind
    EXPECT_EQ(gsCheckServiceConnection(camera), GsWrongHandleType);
    EXPECT_EQ(gsCloseHandle(second), 0);
    // The children went with it.
    EXPECT_EQ(gsGetFrozenState(frozen), nullptr);
    EXPECT_EQ(gsDisconnectCamera(camera, 0), GsUnknownHandle);
    EXPECT_EQ(gsCloseHandle(frozen), GsUnknownHandle);
    EXPECT_EQ(gsCloseHandle(12345), GsUnknownHandle);
    EXPECT_EQ(gsCheckServiceConnection(third), 0);
    service.kill();
    EXPECT_TRUE(waitFor([&] { return gsCheckServiceConnection(third) == GsConnectionLost; }));
    EXPECT_EQ(gsCloseHandle(third), 0);
}

TEST_F(ConnectionTest, FrozenStateOfTheServicesCyclicTree)
{
    uint64_t service = 0, frozen = 0;
    ASSERT_EQ(gsOpenServiceConnection(&service), 0);
    ASSERT_TRUE(hasResource(*GsHandleMaster::instance()->getServiceConnection(service), 0x1006));
    ASSERT_EQ(gsFreezeState(service, &frozen), 0);
    const FrozenRoot* root = gsGetFrozenState(frozen);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->boardCount, 1u);
    ASSERT_EQ(root->cameraCount, 1u);
    const FrozenBoard* board = root->boards[0];
    const FrozenCamera* camera = root->cameras[0];
    // board -> port group -> camera -> port group -> board: one record each.
    EXPECT_EQ(board->portGroups[0]->cameras[0], camera);
    EXPECT_EQ(camera->portGroups[0], board->portGroups[0]);
    EXPECT_EQ(camera->portGroups[0]->board, board);
    EXPECT_EQ(camera->controlChannel->camera, camera);
    EXPECT_EQ(camera->streamChannels[0]->portGroup, board->portGroups[0]);
    EXPECT_EQ(board->streamChannels[0], camera->streamChannels[0]);
    EXPECT_EQ(board->index, 0u);
    EXPECT_EQ(gsCloseHandle(service), 0);
}

}  // namespace
