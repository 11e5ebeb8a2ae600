// The UDP transport: one message per datagram, replies taken only from the
// server asked and only for the current call, prompt shutdown.
#include "JsonRpcDatagram.h"
#include "RpcTestSupport.h"
#include "TransportTestSupport.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <thread>

using namespace Json::Rpc;
using namespace sharing_test;
using namespace quon::runtime::sharing;

namespace {

constexpr int32_t callTimeoutMs = 1000;  // what a slave's call waits for its reply
// For calls whose point is not timing: enough for a loaded machine.
constexpr int32_t patientTimeoutMs = 30000;  // bounds only the failure path; a loaded machine may be slow

// A bare loopback UDP socket that tests drive by hand (a silent or slow
// server, a stranger).
class RawSocket {
public:
    RawSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    void sendTo(uint16_t port, const std::string& text) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::sendto(fd_.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Next datagram and its sender's port; empty text after the time-out.
    std::string receive(uint16_t* fromPort = nullptr, int timeoutMs = 5000) const
    {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return "";
        std::string buffer(70000, '\0');
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return buffer.substr(0, got < 0 ? 0 : static_cast<size_t>(got));
    }

private:
    FileDescriptor fd_;
};

std::string reply(int id, const std::string& result)
{
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}\n";
}

std::string request(int id, const std::string& method = "echo")
{
    return Request(method, id, Json::Value()).toString();
}

// A client of a server on the loopback, with its receive thread running.
std::unique_ptr<DatagramSocketClient> clientOf(uint16_t serverPort, EventLog* log = nullptr)
{
    auto client = std::make_unique<DatagramSocketClient>("127.0.0.1", serverPort, "127.0.0.1", 0);
    if (log) {
        client->onStarted = log->event("started");
        client->onStopped = log->event("stopped");
        client->onReceiveError = log->text("receive error: ");
    }
    client->start();
    return client;
}

struct Outcome {
    std::string reply;
    std::string failure;
};

Outcome send(DatagramSocketClient& client, const std::string& text, int32_t timeoutMs = callTimeoutMs)
{
    Outcome out;
    client.send(text, &out.reply, timeoutMs, [&](const std::string& t) { out.failure = t; });
    return out;
}

class DatagramServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<DatagramSocketServer>("127.0.0.1", 0);
        store.registerOn(*server);
        server->onStarted = log.event("started");
        server->onStopped = log.event("stopped");
        server->onReceiveError = log.text("receive error: ");
        server->onProcessingError = log.text("processing error: ");
        server->start();
        client = clientOf(server->boundPort());
    }

    ParamStore store;
    EventLog log;
    std::unique_ptr<DatagramSocketServer> server;
    std::unique_ptr<DatagramSocketClient> client;
};

TEST_F(DatagramServerTest, AnswersEachRequestDatagram)
{
    EXPECT_EQ(send(*client, R"({"jsonrpc":"2.0","method":"echo","params":[1],"id":1})").reply, reply(1, "[1]"));
    EXPECT_EQ(send(*client, R"({"jsonrpc":"2.0","method":"fail","params":{"code":-2070},"id":2})").reply,
              "{\"error\":-2070,\"id\":2,\"jsonrpc\":\"2.0\"}\n");
    int32_t value = 0;
    Json::Value params(Json::objectValue);
    params["id"] = 1;
    params["type"] = "int32";
    params["value"] = -12;
    client->call(Request("setParam", 3, params), [](const Result*) {}, [](const Error*) {}, callTimeoutMs, throwText);
    params.removeMember("value");
    client->call(
        Request("getParam", 4, params), [&](const Result* r) { jsonToParamValue(r->result()["value"], &value, 1); },
        [](const Error*) {}, callTimeoutMs, throwText);
    EXPECT_EQ(value, -12);
}

TEST_F(DatagramServerTest, UnanswerableRequestTimesOut)
{
    auto start = std::chrono::steady_clock::now();
    Outcome out = send(*client, request(1, "nothing"));
    EXPECT_EQ(out.failure, "Timed out while waiting for response");
    EXPECT_GE(millisecondsSince(start), callTimeoutMs - 50);
    EXPECT_EQ(store.errors(), std::vector<std::string>{"Method not implemented"});
}

TEST_F(DatagramServerTest, EmptyAndLargestDatagramsAreHandled)
{
    RawSocket raw;
    raw.sendTo(server->boundPort(), "");  // ignored
    // A request of exactly the largest IPv4 payload arrives whole.
    std::string head = R"({"jsonrpc":"2.0","method":"ping","params":")";
    std::string tail = "\"}\n";
    std::string largest = head + std::string(65507 - head.size() - tail.size(), 'z') + tail;
    ASSERT_EQ(largest.size(), 65507u);
    raw.sendTo(server->boundPort(), largest);
    EXPECT_EQ(send(*client, request(1)).reply, reply(1, "0"));  // served in order after both
    EXPECT_EQ(store.notifications(), 1);
    EXPECT_TRUE(store.errors().empty());
}

TEST_F(DatagramServerTest, CloseFromAnotherThreadEndsTheServerAtOnce)
{
    ASSERT_TRUE(log.waitFor("started"));
    auto start = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(millisecondsSince(start), 500);
    // A close is an end, not a failure of the receive (no error record of a run that went well).
    EXPECT_EQ(log.events(), (std::vector<std::string>{"started", "stopped"}));
}

TEST_F(DatagramServerTest, PortInUseFailsToBind)
{
    try {
        DatagramSocketServer second("127.0.0.1", server->boundPort());
        FAIL() << "bound twice";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to bind socket; error 98");
    }
}

TEST(DatagramSetUp, UnknownHostFails)
{
    try {
        DatagramSocketServer server("no-such-host.invalid", 10000);
        FAIL() << "resolved";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to get address info for no-such-host.invalid:10000; error ", 0), 0u)
            << e.what();
    }
}

TEST(DatagramClient, SilentServerTimesOutAfterTheCallTimeOut)
{
    RawSocket silent;
    auto client = clientOf(silent.port());
    auto start = std::chrono::steady_clock::now();
    Outcome out = send(*client, request(1));
    long long waited = millisecondsSince(start);
    EXPECT_EQ(out.failure, "Timed out while waiting for response");
    EXPECT_TRUE(out.reply.empty());
    EXPECT_GE(waited, callTimeoutMs - 50);
    EXPECT_LT(waited, callTimeoutMs + 700);
    EXPECT_EQ(silent.receive(), request(1));  // the request did go out
}

TEST(DatagramClient, LateReplyIsDroppedByTheNextCall)
{
    RawSocket slow;
    auto client = clientOf(slow.port());
    uint16_t clientPort = 0;

    // Late reply already waiting when the next call starts.
    EXPECT_EQ(send(*client, request(1), 100).failure, "Timed out while waiting for response");
    ASSERT_EQ(slow.receive(&clientPort), request(1));
    slow.sendTo(clientPort, reply(1, "\"late\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second = std::async(std::launch::async, [&] { return send(*client, request(2), patientTimeoutMs); });
    ASSERT_EQ(slow.receive(), request(2));
    slow.sendTo(clientPort, reply(2, "\"second\""));
    EXPECT_EQ(second.get().reply, reply(2, "\"second\""));

    // Late reply arriving while the next call waits.
    EXPECT_EQ(send(*client, request(3), 100).failure, "Timed out while waiting for response");
    ASSERT_EQ(slow.receive(), request(3));
    auto fourth = std::async(std::launch::async, [&] { return send(*client, request(4), patientTimeoutMs); });
    ASSERT_EQ(slow.receive(), request(4));
    slow.sendTo(clientPort, reply(3, "\"late\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slow.sendTo(clientPort, reply(4, "\"fourth\""));
    EXPECT_EQ(fourth.get().reply, reply(4, "\"fourth\""));
}

// Sends args[1] to the loopback port args[0] from a socket of its own.
QUON_TEST_CHILD(sendDatagram)
{
    RawSocket stranger;
    stranger.sendTo(static_cast<uint16_t>(std::stoi(args.at(0))), args.at(1));
    return 0;
}

TEST(DatagramClient, DatagramsFromAnyoneButTheServerAreIgnored)
{
    RawSocket server;
    RawSocket strangerHere;
    EventLog log;
    auto client = clientOf(server.port());
    client->onReceived = log.text("received: ");
    uint16_t clientPort = 0;
    auto call = std::async(std::launch::async, [&] { return send(*client, request(7), patientTimeoutMs); });
    ASSERT_EQ(server.receive(&clientPort), request(7));
    // Forged replies with the right id: from another port of this process and from another process.
    strangerHere.sendTo(clientPort, reply(7, "\"forged here\""));
    ASSERT_EQ(quon::testing::waitChild(
                  quon::testing::spawnChild("sendDatagram", {std::to_string(clientPort), reply(7, "\"forged there\"")})),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.sendTo(clientPort, reply(7, "\"genuine\""));
    EXPECT_EQ(call.get().reply, reply(7, "\"genuine\""));
    EXPECT_EQ(log.events(), std::vector<std::string>{"received: " + reply(7, "\"genuine\"")});
}

TEST(DatagramClient, EmptyDatagramFromTheServerIsIgnored)
{
    RawSocket server;
    auto client = clientOf(server.port());
    uint16_t clientPort = 0;
    auto call = std::async(std::launch::async, [&] { return send(*client, request(1), patientTimeoutMs); });
    ASSERT_EQ(server.receive(&clientPort), request(1));
    server.sendTo(clientPort, "");
    server.sendTo(clientPort, reply(1, "true"));
    EXPECT_EQ(call.get().reply, reply(1, "true"));
}

TEST(DatagramClient, DestructionEndsTheReceiveThreadAtOnce)
{
    RawSocket server;
    EventLog log;
    auto client = clientOf(server.port(), &log);
    ASSERT_TRUE(log.waitFor("started"));
    auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(millisecondsSince(start), 500);
    // A close is an end, not a failure of the receive (no error record of a run that went well).
    EXPECT_EQ(log.events(), (std::vector<std::string>{"started", "stopped"}));
}

}  // namespace
