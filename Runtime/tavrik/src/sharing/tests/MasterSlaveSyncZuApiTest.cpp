// The per-handle synchronisation objects: the endpoint both ends agree on,
// the transport the settings choose, and the common frame of remote calls.
#include "MasterSlaveSyncZuApi.h"

#include "MasterSlaveSync.h"

#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <map>
#include <random>

using namespace quon::runtime;
using namespace Json::Rpc;

namespace {

// System information of a stand-in board: id -> text, or a failure code.
struct FakeBoard {
    std::map<int32_t, std::string> texts;
    // Returned for an id without a text, and for a kind other than 0.
    int32_t failure = -2001;

    // Fills in only the one call these tests need. The function keeps a pointer to this board, so
    // the board must outlive every copy of the returned calls.
    ZuRuntimeCalls calls()
    {
        ZuRuntimeCalls c;
        c.getSystemInformation = [this](Zu_Struct_s*, int32_t id, int32_t kind, int32_t, char* buffer,
                                         uint32_t* size) -> int32_t {
            auto it = texts.find(id);
            if (it == texts.end() || kind != 0)
                return failure;
            // The size includes the closing zero byte: "5001f3" needs 7.
            uint32_t needed = static_cast<uint32_t>(it->second.size() + 1);
            // Copies only when the whole text fits. A null or short buffer gets nothing, yet the
            // call still returns 0 and reports the needed size, so a caller can ask for the size
            // first and fetch the text afterwards.
            if (buffer && *size >= needed)
                std::memcpy(buffer, it->second.c_str(), needed);
            *size = needed;
            return 0;
        };
        return c;
    }
};

TEST(ReadInfoNumber, ReadsTheLeadingDecimalNumber)
{
    // Leading spaces and a sign are accepted, and reading stops at the first character that is not
    // a digit, so "1a2b" gives 1 and not a hexadecimal value.
    const std::pair<const char*, int32_t> numbers[] = {
        {"5001f3", 5001}, {"  -12x", -12}, {"+7", 7}, {"1a2b", 1}, {"2147483647", 2147483647}};
    for (const auto& [text, expected] : numbers) {
        FakeBoard board;
        board.texts[1012] = text;
        int32_t n = 0;
        EXPECT_EQ(readInfoNumber(board.calls(), nullptr, 1012, n), 0) << text;
        EXPECT_EQ(n, expected) << text;
    }
    // Texts with no leading number, and numbers beyond int32: 2147483648 is one more than the
    // largest value. All give -2078, which stays distinct from a failure of the board call.
    for (const char* text : {"a1", "", " ", "-", "2147483648", "99999999999"}) {
        FakeBoard board;
        board.texts[1012] = text;
        int32_t n = 0;
        EXPECT_EQ(readInfoNumber(board.calls(), nullptr, 1012, n), -2078) << text;
    }
    // With no text at all, the board's own code must come through unchanged.
    FakeBoard none;
    int32_t n = 0;
    EXPECT_EQ(readInfoNumber(none.calls(), nullptr, 1012, n), -2001);
}

TEST(EndpointName, ComesFromTheSerialNumberOrTheBoardIndex)
{
    FakeBoard serial;
    serial.texts[1012] = "5001f3";
    serial.texts[101] = "3";
    // The leading 5001 of the serial text is written in hexadecimal, 0x1389. The board index 3 is
    // present but not used, as the serial number comes first.
    EXPECT_EQ(apiEndpointName(serial.calls(), nullptr), "quon-tavrik-master-1389");

    FakeBoard letters;  // a serial text that starts with a letter gives no number
    letters.texts[1012] = "a1b2";
    letters.texts[101] = "10";
    // The index 10 also appears in hexadecimal, as "a".
    EXPECT_EQ(apiEndpointName(letters.calls(), nullptr), "quon-tavrik-master-a");

    FakeBoard nothing;
    // With neither number available the bare prefix remains, and no error is raised.
    EXPECT_EQ(apiEndpointName(nothing.calls(), nullptr), "quon-tavrik-master");
}

TEST(EndpointName, TheGroupsMasterIdWinsAndSetsThePortOffset)
{
    // Holds only while no start-up object exists in the process, which is why this test releases
    // each one it makes.
    EXPECT_EQ(apiSlavePortOffset(), 1u);  // no start-up object
    FakeBoard serial;
    serial.texts[1012] = "42";
    // The slave number 3 is packed into the flags above the shift and comes back below as the port
    // offset.
    ASSERT_NE(getMasterSlaveSync(startupflags::slave | (3u << startupflags::slaveNumberShift), "group-7"), nullptr);
    // The group name replaces the whole endpoint name; serial number 42 alone would have given the
    // ending 2a.
    EXPECT_EQ(apiEndpointName(serial.calls(), nullptr), "group-7");
    EXPECT_EQ(apiSlavePortOffset(), 3u);
    releaseMasterSlaveSync();

    ASSERT_NE(getMasterSlaveSync(startupflags::master, "group-8"), nullptr);
    EXPECT_EQ(apiSlavePortOffset(), 0u);
    releaseMasterSlaveSync();
}

// Handlers standing in for the master's remote calls: "getInfo" answers a
// text, every other method the error -2130.
MasterRequestHandlers standInHandlers()
{
    // Called with a method name, it returns the handler for that method. The "getInfo" handler
    // refers to the server, so it must not be used after the server is gone.
    return [](MasterSlaveSyncZuApiServer& server, const std::string& method) -> RequestHandler {
        if (method == "getInfo")
            return [&server](const Request* r) {
                // Works on a copy of the request's params, so the reply carries them back with the
                // value added.
                Json::Value params = r->params();
                params["value"] = "served by " + server.endpoint();
                return std::make_unique<Result>(*r, params);
            };
        return [](const Request* r) { return std::make_unique<Error>(*r, -2130); };
    };
}

class SyncObjects : public ::testing::Test {
protected:
    // The environment belongs to the whole process. Clearing it here, even after a failed test,
    // keeps the next test from choosing UDP by accident.
    void TearDown() override
    {
        ::unsetenv("QUON_PARAM_SYNC_SERVER_ADDRESS");
        ::unsetenv("QUON_PARAM_SYNC_SERVER_PORT");
    }

    // Must run before the synchronisation objects are constructed, since the settings decide which
    // transport they use.
    void useUdp(uint16_t port)
    {
        ::setenv("QUON_PARAM_SYNC_SERVER_ADDRESS", "127.0.0.1", 1);
        ::setenv("QUON_PARAM_SYNC_SERVER_PORT", std::to_string(port).c_str(), 1);
    }

    // Checks both paths of a call: an error reply becomes the return code, and a result reaches
    // the callback. The endpoint name in the text shows which server answered.
    void expectServed(MasterSlaveSyncZuApiClient& client)
    {
        EXPECT_EQ(client.call("alloc", Json::Value(Json::objectValue)), -2130);
        std::string text;
        int32_t code = client.callWithResult("getInfo", Json::Value(Json::objectValue), [&](const Result& r) {
            text = r.result()["value"].asString();
            return 0;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text, "served by quon-tavrik-master-1389");
    }

    // The braces fill only the texts, with a single serial number; the failure code keeps its
    // default.
    FakeBoard board{{{1012, "5001f3"}}};
    Zu_Struct_s masterHandle{};
    Zu_Struct_s slaveHandle{};
};

TEST_F(SyncObjects, MeetOnThePipeOfTheBoard)
{
    MasterSlaveSyncZuApiServer server(&masterHandle, board.calls(), standInHandlers());
    EXPECT_EQ(server.endpoint(), "quon-tavrik-master-1389");
    // A wait of 0 ms must succeed, so the constructor may return only once the pipe is being
    // served.
    EXPECT_TRUE(server.waitUntilServing(0));
    MasterSlaveSyncZuApiClient client(&slaveHandle, board.calls());
    expectServed(client);
}

TEST_F(SyncObjects, MeetOverUdpWhenAnAddressIsSet)
{
    // A free port pair from a range the system does not hand out on its own.
    std::mt19937 random(std::random_device{}());
    std::unique_ptr<MasterSlaveSyncZuApiServer> server;
    std::unique_ptr<MasterSlaveSyncZuApiClient> client;
    // Another process may hold either port, so up to 20 pairs are tried, and the loop ends as soon
    // as a client exists.
    for (int attempt = 0; attempt < 20 && !client; ++attempt) {
        // Even ports from 20000 to 29998; the client takes the odd port after it, so two different
        // picks never overlap.
        useUdp(static_cast<uint16_t>(20000 + 2 * (random() % 5000)));
        try {
            server = std::make_unique<MasterSlaveSyncZuApiServer>(&masterHandle, board.calls(), standInHandlers());
            client = std::make_unique<MasterSlaveSyncZuApiClient>(&slaveHandle, board.calls());  // binds port + 1
        } catch (const std::runtime_error&) {
            // If only the client failed to bind, the server is still there and must let go of its
            // port before the next attempt.
            server.reset();
        }
    }
    ASSERT_TRUE(client);
    expectServed(*client);
    try {
        // The settings still name the port of the successful attempt, so this server asks for one
        // that is in use. Error 98 is EADDRINUSE on Linux.
        MasterSlaveSyncZuApiServer second(&masterHandle, board.calls(), standInHandlers());
        FAIL() << "a second master bound the same port";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to bind socket; error 98");
    }
}

TEST_F(SyncObjects, WithoutMasterCallsFailWithTheNoAnswerCode)
{
    // Constructing a client needs no running master; the absence shows only when a call is made.
    MasterSlaveSyncZuApiClient client(&slaveHandle, board.calls());
    EXPECT_EQ(client.call("alloc", Json::Value()), -2031);
}

TEST_F(SyncObjects, AMissingHandlerFailsTheConstruction)
{
    try {
        // The handler factory is an empty function, and the constructor itself must report that
        // instead of leaving it to the first request.
        MasterSlaveSyncZuApiServer server(&masterHandle, board.calls(), MasterRequestHandlers());
        FAIL() << "constructed";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Invalid handler");
    }
}

TEST_F(SyncObjects, InvalidPortSettingFailsTheConstruction)
{
    // Called for the address; the port is overwritten on the next line. 65535 is valid for a
    // master, but the client adds its offset of 1, and 65536 does not fit a 16-bit port.
    useUdp(0);
    ::setenv("QUON_PARAM_SYNC_SERVER_PORT", "65535", 1);
    EXPECT_THROW(MasterSlaveSyncZuApiClient(&slaveHandle, board.calls()), std::runtime_error);  // 65535 + 1
}

TEST_F(SyncObjects, OpeningFlagsChooseTheObject)
{
    // Bit 0 alone gives no object, bits 0 and 1 together give a client, and without bit 0 the
    // object is a server.
    const std::pair<uint32_t, const char*> choices[] = {{0, "server"}, {2, "server"}, {3, "client"}, {1, "none"}};
    for (const auto& [flags, kind] : choices) {
        Zu_Struct_s handle{};
        std::unique_ptr<MasterSlaveSyncZuApiBase> object = createApiSyncObject(&handle, flags, board.calls());
        // The handle holds a plain pointer, so ownership passes to this loop, which must destroy
        // the object before the handle goes out of scope.
        handle.syncApi = object.release();
        // slaveApiOf() gives a pointer only for a client, so any other object counts as the
        // server.
        std::string made = !handle.syncApi                   ? "none"
                           : slaveApiOf(&handle) != nullptr ? "client"
                                                             : "server";
        EXPECT_EQ(made, kind) << flags;
        destroyApiSyncObject(handle.syncApi);
    }
    EXPECT_EQ(slaveApiOf(nullptr), nullptr);
}

// The pipe is the owner's alone unless the setting widens it to every user.
TEST(SyncObjectPipe, OnlyTheSettingWidensThePipeToAllUsers)
{
    ::unsetenv("QUON_PARAM_SYNC_PIPE_ALL_USERS");
    EXPECT_EQ(apiPipeAccess(), sharing::PipeAccess::OwnerOnly);
    ::setenv("QUON_PARAM_SYNC_PIPE_ALL_USERS", "On", 1);
    EXPECT_EQ(apiPipeAccess(), sharing::PipeAccess::AnyUser);
    ::setenv("QUON_PARAM_SYNC_PIPE_ALL_USERS", "Off", 1);
    // "Off" has to act like an unset variable; the mere presence of the setting must not widen the
    // access.
    EXPECT_EQ(apiPipeAccess(), sharing::PipeAccess::OwnerOnly);
    ::unsetenv("QUON_PARAM_SYNC_PIPE_ALL_USERS");
}

// Serves two calls over the pipe with the installation's logging switched on.
QUON_TEST_CHILD(serveTwoCallsWithLogging)
{
    FakeBoard board{{{1012, "5001f3"}}};
    Zu_Struct_s masterHandle{}, slaveHandle{};
    // Declared before the client and so destroyed after it, which puts the shutdown record last in
    // the log.
    MasterSlaveSyncZuApiServer server(&masterHandle, board.calls(), standInHandlers());
    MasterSlaveSyncZuApiClient client(&slaveHandle, board.calls());
    client.call("alloc", Json::Value(Json::objectValue));
    client.call("free", Json::Value(Json::objectValue));
    return 0;
}

TEST(SyncObjectLog, NumbersThePipeConnections)
{
    quon::testing::TempDir temp;
    std::string logFile = (temp.path() / "records.log").string();
    ::setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
    ::setenv("QUON_LOG", "quon.tavrik.MasterSlaveSyncZuApi*=1", 1);
    ::setenv("QUON_LOG_FILE", logFile.c_str(), 1);
    // The variables are set around the child alone, so logging is switched on there, and they are
    // removed once it has ended. Waiting also ensures that the log is complete before it is read.
    int status = quon::testing::waitChild(quon::testing::spawnChild("serveTwoCallsWithLogging"));
    ::unsetenv("QUONDIR5");
    ::unsetenv("QUON_LOG");
    ::unsetenv("QUON_LOG_FILE");
    ASSERT_EQ(status, 0);
    std::ifstream in(logFile);
    std::vector<std::string> messages;
    // Keeps the text after the first bar, and only from lines naming the server, because the
    // wildcard in the log setting can match other sources such as the client.
    for (std::string line; std::getline(in, line);)
        if (size_t bar = line.find('|'); bar != std::string::npos && line.find("MasterSlaveSyncZuApiServer") != std::string::npos)
            messages.push_back(line.substr(bar + 1));
    ASSERT_FALSE(messages.empty()) << "no records through the logging dispatcher of " << quon::testing::sdkDir();
    // Both the connection count and the request ids start at 0 and rise by one per call, since
    // each call opens its own connection.
    const std::vector<std::string> expected = {
        "API Synchronization Server quon-tavrik-master-1389 started; waiting for requests",
        "Connection request #0 received",
        R"(Message received: {"id":0,"jsonrpc":"2.0","method":"alloc","params":{}})",
        "Connection request #0 closed",
        "Connection request #1 received",
        R"(Message received: {"id":1,"jsonrpc":"2.0","method":"free","params":{}})",
        "Connection request #1 closed",
        "API Synchronization Server quon-tavrik-master-1389 shutting down",
    };
    // Reply records are taken out before the order is compared and are only counted: 8 expected
    // records plus 2 replies make 10.
    std::vector<std::string> withoutReplies;
    for (const auto& m : messages)
        if (m.rfind("Sending response: ", 0) != 0)
            withoutReplies.push_back(m);
    EXPECT_EQ(withoutReplies, expected);
    EXPECT_EQ(messages.size(), expected.size() + 2);  // one reply record a call
}

}  // namespace
