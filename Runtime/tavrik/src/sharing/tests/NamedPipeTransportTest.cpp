// The pipe transport: one request line and at most one reply line per
// connection, time-outs on both ends, prompt shutdown and the peer check.
#include "JsonRpcNamedPipe.h"
#include "RpcTestSupport.h"
#include "TransportTestSupport.h"

#include "ChildProcess.h"
#include "LibraryEnd.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "DiskFailures.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Json::Rpc;
using namespace sharing_test;
using namespace quon::runtime::sharing;

namespace {

constexpr int32_t masterReadTimeoutMs = 1000;  // what the master gives a connected client
constexpr int32_t callTimeoutMs = 1000;        // what a slave's call waits for its reply

class PipeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        endpoint = std::string("test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server = std::make_unique<NamedPipeServer>(endpoint, masterReadTimeoutMs);
        store.registerOn(*server);
        server->onStarted = log.event("started");
        server->onStopped = log.event("stopped");
        server->onConnected = log.event("connected");
        server->onDisconnected = log.event("disconnected");
        server->onConnectionError = log.text("connection error: ");
        server->onProcessingError = log.text("processing error: ");
        server->onPipeError = log.text("pipe error: ");
        server->start();
        ASSERT_TRUE(server->waitUntilServing(5000));
    }

    // One call through a fresh client; returns the reply text or the failure.
    std::string call(const std::string& requestText, int32_t timeoutMs = callTimeoutMs)
    {
        NamedPipeClient client(endpoint);
        std::string reply;
        std::string failure;
        client.send(requestText, &reply, timeoutMs, [&](const std::string& t) { failure = t; });
        return failure.empty() ? reply : "failed: " + failure;
    }

    // A raw connection to the server's socket.
    FileDescriptor connectRaw()
    {
        FileDescriptor fd;
        EXPECT_EQ(connectLocal(localPipePath(endpoint), PipeAccess::OwnerOnly, 1000, fd), ConnectResult::Connected);
        return fd;
    }

    std::string endpoint;
    ParamStore store;
    EventLog log;
    std::unique_ptr<NamedPipeServer> server;
};

TEST_F(PipeServerTest, AnswersOneRequestPerConnection)
{
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","method":"echo","params":[1],"id":1})" "\n"),
              R"({"id":1,"jsonrpc":"2.0","result":[1]})");
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","method":"fail","params":{"code":-2130},"id":2})" "\n"),
              R"({"error":-2130,"id":2,"jsonrpc":"2.0"})");
    ASSERT_TRUE(log.waitFor("disconnected"));
    auto events = log.events();
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{"started", "connected", "disconnected"}));
}

TEST_F(PipeServerTest, ClientCallCarriesTypedValues)
{
    NamedPipeClient client(endpoint);
    Json::Value params(Json::objectValue);
    params["id"] = 3;
    params["port"] = 0;
    params["type"] = "uint64";
    params["value"] = Json::UInt64(18446744073709551615ull);
    int results = 0;
    client.call(Request("setParam", 1, params), [&](const Result*) { ++results; }, [](const Error*) {}, callTimeoutMs,
                throwText);
    params.removeMember("value");
    uint64_t read = 0;
    client.call(
        Request("getParam", 2, params),
        [&](const Result* r) { jsonToParamValue(r->result()["value"], &read, ZU_PARAM_TYPE_UINT64_T); }, [](const Error*) {},
        callTimeoutMs, throwText);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(read, 18446744073709551615ull);
}

TEST_F(PipeServerTest, LongRepliesArriveWhole)
{
    std::string big(100000, 'q');
    std::string reply = call(R"({"jsonrpc":"2.0","method":"echo","params":")" + big + R"(","id":1})" "\n");
    EXPECT_EQ(reply, R"({"id":1,"jsonrpc":"2.0","result":")" + big + R"("})");
}

TEST_F(PipeServerTest, UnanswerableRequestEndsTheConnectionWithoutReply)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","method":"nothing","id":1})" "\n"), "failed: Connection lost");
    // A notification sent as if it wanted a reply gets none either.
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","method":"ping"})" "\n"), "failed: Connection lost");
    EXPECT_LT(millisecondsSince(start), callTimeoutMs);  // the client does not sit out its time-out
    EXPECT_EQ(store.notifications(), 1);
}

TEST_F(PipeServerTest, SilentClientTimesOutAndTheNextOneIsServed)
{
    auto start = std::chrono::steady_clock::now();
    FileDescriptor silent = connectRaw();
    ASSERT_TRUE(log.waitFor("connection error: Connection timed out"));
    long long waited = millisecondsSince(start);
    EXPECT_GE(waited, masterReadTimeoutMs - 50);
    EXPECT_LT(waited, masterReadTimeoutMs + 700);
    ASSERT_TRUE(log.waitFor("disconnected"));
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","method":"echo","id":1})" "\n"), R"({"id":1,"jsonrpc":"2.0","result":0})");
}

TEST_F(PipeServerTest, OnlyTheFirstLineOfAConnectionIsProcessed)
{
    FileDescriptor fd = connectRaw();
    std::string two = R"({"jsonrpc":"2.0","method":"ping"})" "\n" R"({"jsonrpc":"2.0","method":"ping"})" "\n";
    ASSERT_TRUE(writeAll(fd.get(), two, deadlineAfter(1000), nullptr));
    ASSERT_TRUE(log.waitFor("disconnected"));
    EXPECT_EQ(store.notifications(), 1);
}

// A peer that closes without a byte only looked whether the pipe is served
// (as a server about to start on the same pipe does): no failure. One that
// leaves in the middle of its line lost its connection.
TEST_F(PipeServerTest, ClientThatLeavesMidLineIsALostConnectionOneThatOnlyLookedIsNot)
{
    { FileDescriptor looked = connectRaw(); }
    ASSERT_TRUE(log.waitFor("disconnected"));
    {
        FileDescriptor gone = connectRaw();
        ASSERT_TRUE(writeAll(gone.get(), R"({"jsonrpc":"2.0",)", deadlineAfter(1000), nullptr));
    }
    EXPECT_TRUE(log.waitFor("connection error: Connection lost"));
    const auto events = log.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "connection error: Connection lost"), 1);
}

TEST_F(PipeServerTest, CloseFromAnotherThreadEndsTheServerAtOnce)
{
    FileDescriptor waiting = connectRaw();  // the server now waits for this client's line
    ASSERT_TRUE(log.waitFor("connected"));
    auto start = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(millisecondsSince(start), 500);
    EXPECT_TRUE(log.waitFor("stopped", std::chrono::milliseconds(0)));
    EXPECT_FALSE(std::filesystem::exists(localPipePath(endpoint)));  // the socket file is gone with it
}

TEST_F(PipeServerTest, ASecondServerDoesNotTakeOverALiveEndpoint)
{
    NamedPipeServer second(endpoint, masterReadTimeoutMs);
    EventLog secondLog;
    second.onPipeError = secondLog.text("pipe error: ");
    second.onStopped = secondLog.event("stopped");
    second.start();
    EXPECT_FALSE(second.waitUntilServing(5000));
    EXPECT_TRUE(secondLog.waitFor("stopped"));
    EXPECT_EQ(call(R"({"jsonrpc":"2.0","method":"echo","id":1})" "\n"), R"({"id":1,"jsonrpc":"2.0","result":0})");
}

// A path that cannot be bound is refused with the path and the error
// number, and what keeps it is left as it was: a row per way it is kept.
TEST(PipeListener, APathThatCannotBeBoundIsRefusedNamingItAndTheError)
{
    quon::testing::TempDir dir;
    const std::filesystem::path base = dir.path();
    struct Row {
        const char* name;
        std::string path;
        int error;
        std::function<bool()> keep;  // false: the row cannot be shown here
    };
    const std::string plain = (base / "plain").string();
    const std::string others = (base / "others").string();
    const std::string folderIsFile = (base / "file").string();
    const std::string unwritable = (base / "unwritable").string();
    const Row rows[] = {
        {"a plain file of this user", plain, EEXIST, [&] { return bool(std::ofstream(plain) << "kept"); }},
        {"a plain file of another user", others, EEXIST,
         [&] {
             std::ofstream(others) << "kept";
             return quon::testing::canActAsOtherUsers() &&
                    ::chown(others.c_str(), quon::testing::otherUserId, quon::testing::otherUserId) == 0;
         }},
        {"a file where the folder goes", folderIsFile + "/pipe", ENOTDIR,
         [&] { return bool(std::ofstream(folderIsFile) << "kept"); }},
        {"an unwritable folder", unwritable + "/pipe", EACCES, [&] { return ::mkdir(unwritable.c_str(), 0500) == 0; }},
        {"a name too long for any address", "/" + std::string(200, 'n'), ENAMETOOLONG, [] { return true; }},
    };
    quon::testing::WithoutCapabilities ordinary;  // root writes any folder
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.keep())
            continue;
        try {
            LocalListener listener(row.path, PipeAccess::OwnerOnly);
            ADD_FAILURE() << "bound " << row.path;
        } catch (const EndpointError& e) {
            EXPECT_EQ(e.error(), row.error) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.path + "; error " + std::to_string(row.error)), std::string::npos)
                << e.what();
        }
        struct stat st {};
        EXPECT_FALSE(::lstat(row.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) << "a socket was left";
    }
    EXPECT_EQ(quon::testing::textOf(plain), "kept");
    EXPECT_EQ(quon::testing::textOf(folderIsFile), "kept");
}

TEST(PipeServerRestart, ReplacesASocketLeftBehind)
{
    std::string path = localPipePath("stale");
    {
        // A socket file nobody listens on any more, as a killed master leaves it.
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    NamedPipeServer server("stale", masterReadTimeoutMs);
    server.start();
    EXPECT_TRUE(server.waitUntilServing(5000));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// args: endpoint. Another thread makes and closes the endpoint's socket
// without pause while the process ends by exit(): the end of the library
// copy comes anywhere in a making.
QUON_TEST_CHILD(exitWhileAListenerIsMade)
{
    const std::string path = localPipePath(args[0]);
    std::thread([path] {
        try {
            for (;;)
                LocalListener listener(path, PipeAccess::OwnerOnly);
        } catch (const std::runtime_error&) {
            // the end has begun: nothing more is made
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::exit(0);
}

// After the end of the library copy a server makes no socket (nobody would be
// left to remove it) and says why.
QUON_TEST_CHILD(serveAfterTheLibraryEnd)
{
    quon::templates::platform::giveBackAtLibraryEnd();
    EventLog log;
    bool serving = true;
    {
        NamedPipeServer server("after-the-end", masterReadTimeoutMs);
        server.onPipeError = log.text("pipe error: ");
        server.start();
        serving = server.waitUntilServing(5000);
    }
    if (serving)
        return 10;
    const std::vector<std::string> events = log.events();
    if (events.size() != 1 || events[0].find("the library is ending") == std::string::npos)
        return 11;
    return std::filesystem::exists(localPipePath("after-the-end")) ? 12 : 0;
}

TEST(PipeServerAtTheEnd, AProcessThatEndsWhileItServesLeavesNoSocket)
{
    for (int run = 0; run < 20; ++run) {
        const std::string name = "ending-" + std::to_string(run);
        EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("exitWhileAListenerIsMade", {name})), 0);
        EXPECT_FALSE(std::filesystem::exists(localPipePath(name))) << "left behind in run " << run;
    }
    EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("serveAfterTheLibraryEnd")), 0);
}

TEST(PipePaths, LongFoldersAndNamesStillMeet)
{
    // Socket addresses hold 107 bytes; the runtime folder and the endpoint
    // name may be longer.
    std::string saved = std::getenv("QUON_RUNTIME_DIR") ? std::getenv("QUON_RUNTIME_DIR") : "";
    quon::testing::TempDir temp;
    std::filesystem::path deep = temp.path() / std::string(60, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    ::setenv("QUON_RUNTIME_DIR", deep.c_str(), 1);
    std::string name = "quon-tavrik-master-" + std::string(150, 'n');
    {
        NamedPipeServer server(name, masterReadTimeoutMs);
        ParamStore store;
        store.registerOn(server);
        server.start();
        ASSERT_TRUE(server.waitUntilServing(5000));
        NamedPipeClient client(name);
        std::string reply, failure;
        client.send(R"({"jsonrpc":"2.0","method":"echo","id":1})" "\n", &reply, callTimeoutMs,
                    [&](const std::string& t) { failure = t; });
        EXPECT_EQ(failure, "");
        EXPECT_EQ(reply, R"({"id":1,"jsonrpc":"2.0","result":0})");
        NamedPipeClient other(name + "x");  // another long name is another endpoint
        other.send("{}\n", &reply, callTimeoutMs, [&](const std::string& t) { failure = t; });
        EXPECT_EQ(failure, "Failed to open connection");
    }
    ::setenv("QUON_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(PipeClient, SilentServerTimesOutAfterTheCallTimeOut)
{
    // A listener that accepts nothing: the request sits in its queue unanswered.
    LocalListener silent(localPipePath("silent"), PipeAccess::OwnerOnly);
    NamedPipeClient client("silent");
    std::string reply, failure;
    auto start = std::chrono::steady_clock::now();
    client.send("{}\n", &reply, callTimeoutMs, [&](const std::string& t) { failure = t; });
    long long waited = millisecondsSince(start);
    EXPECT_EQ(failure, "Timed out while waiting for reply");
    EXPECT_GE(waited, callTimeoutMs - 50);
    EXPECT_LT(waited, callTimeoutMs + 700);
    EXPECT_TRUE(reply.empty());
}

TEST(PipeClient, NoServerFailsToOpen)
{
    NamedPipeClient client("nobody-here");
    std::string reply = "stale", failure;
    client.send("{}\n", &reply, callTimeoutMs, [&](const std::string& t) { failure = t; });
    EXPECT_EQ(failure, "Failed to open connection");
    EXPECT_TRUE(reply.empty());
    EXPECT_THROW(client.send("{}\n", &reply, callTimeoutMs, throwText), std::logic_error);
}

TEST(PipeLines, BytesAfterAZeroByteOfOneReadAreDropped)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    FileDescriptor a(pair[0]), b(pair[1]);
    LineReader reader;
    std::string line;
    ASSERT_TRUE(writeAll(a.get(), std::string("ab\0cd", 5), deadlineAfter(100), nullptr));
    EXPECT_EQ(reader.readLine(b.get(), deadlineAfter(50), nullptr, line), ReadStatus::TimedOut);
    ASSERT_TRUE(writeAll(a.get(), "ef\ngh\n", deadlineAfter(100), nullptr));
    ASSERT_EQ(reader.readLine(b.get(), deadlineAfter(100), nullptr, line), ReadStatus::Line);
    EXPECT_EQ(line, "abef");
    ASSERT_EQ(reader.readLine(b.get(), deadlineAfter(100), nullptr, line), ReadStatus::Line);
    EXPECT_EQ(line, "gh");
    a.reset();
    EXPECT_EQ(reader.readLine(b.get(), deadlineAfter(100), nullptr, line), ReadStatus::Closed);
}

// The longest line allowed arrives whole, gathered over thousands of reads,
// and a longer one is refused as soon as it passes the limit.
TEST(PipeLines, TheLongestLineArrivesAndALongerOneIsRefused)
{
    struct Case {
        size_t length;
        bool lineFeed;
        ReadStatus status;
    };
    for (const Case& c : {Case{LineReader::maxLineLength, true, ReadStatus::Line},
                          Case{LineReader::maxLineLength + 65536, false, ReadStatus::TooLong}}) {
        SCOPED_TRACE(c.length);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        FileDescriptor a(pair[0]), b(pair[1]);
        std::string text(c.length, 'x');
        if (c.lineFeed)
            text += '\n';
        std::thread writer([&] { writeAll(a.get(), text, deadlineAfter(20000), nullptr); });
        LineReader reader;
        std::string line;
        EXPECT_EQ(reader.readLine(b.get(), deadlineAfter(20000), nullptr, line), c.status);
        EXPECT_EQ(line.size(), c.status == ReadStatus::Line ? c.length : 0u);
        b.reset();  // a writer still blocked on the rest fails and ends
        writer.join();
    }
}

// Runs as another user and sends one notification to the pipe at args[0].
QUON_TEST_CHILD(sendAsNobody)
{
    if (!quon::testing::becomeOtherUser())
        return 2;
    FileDescriptor fd;
    if (connectLocal(args.at(0), PipeAccess::AnyUser, 1000, fd) != ConnectResult::Connected)
        return 3;
    // The server may already have closed the connection; the send may fail.
    writeAll(fd.get(), R"({"jsonrpc":"2.0","method":"ping"})" "\n", deadlineAfter(1000), nullptr);
    return 0;
}

TEST(PipePeerCheck, AnotherUserIsRefused)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "needs root over other users to act as another user";
    NamedPipeServer server("peer-check", masterReadTimeoutMs);
    EventLog log;
    server.onConnectionError = log.text("connection error: ");
    ParamStore store;
    store.registerOn(server);
    server.start();
    ASSERT_TRUE(server.waitUntilServing(5000));
    std::string path = localPipePath("peer-check");
    // Open the way on the file system so that only the peer check stands.
    std::filesystem::path pipeDir = std::filesystem::path(path).parent_path();
    ::chmod(pipeDir.c_str(), 0755);
    ::chmod(pipeDir.parent_path().c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    int status = quon::testing::waitChild(quon::testing::spawnChild("sendAsNobody", {path}));
    if (status == 3)
        GTEST_SKIP() << "another user cannot reach the socket: " << quon::testing::whyOtherUserCannotReach(pipeDir);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(log.waitFor("connection error: Connection refused: the client runs under another user"));
    EXPECT_EQ(store.notifications(), 0);
}

}  // namespace
