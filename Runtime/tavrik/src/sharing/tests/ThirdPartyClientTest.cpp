// A JSON-RPC 2.0 client written by others (the npm package json-rpc-2.0,
// run with node) calls our pipe server and our UDP server. The package is
// installed into the build tree on first use; without node or without the
// registry the test is skipped.
#include "JsonRpcDatagram.h"
#include "JsonRpcNamedPipe.h"
#include "RpcTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Json::Rpc;
using namespace sharing_test;

namespace {

const char* const nodeProgram = "/usr/bin/node";

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun runShell(const std::string& command)
{
    ProgramRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The package folder, installing the package when needed; empty when it
// cannot be had.
std::string packageFolder(std::string& why)
{
    std::filesystem::path dir = QUON_NODE_PACKAGE_DIR;
    std::filesystem::create_directories(dir);
    auto installed = [&] { return std::filesystem::exists(dir / "node_modules" / "json-rpc-2.0" / "package.json"); };
    // Both test programs of a build may install at once.
    int lock = ::open((dir / ".install-lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    if (!installed()) {
        ProgramRun npm = runShell("cd '" + dir.string() +
                           "' && npm_config_fetch_retries=0 npm_config_fetch_timeout=20000 timeout 120 npm install "
                           "--no-audit --no-fund --no-save --prefix . json-rpc-2.0@1");
        if (!installed())
            why = "npm could not install json-rpc-2.0 (registry unreachable?): " + npm.output;
    }
    if (lock >= 0)
        ::close(lock);
    return installed() ? (dir / "node_modules").string() : "";
}

ProgramRun runClient(const std::string& mode, const std::string& target)
{
    if (::access(nodeProgram, X_OK) != 0)
        return ProgramRun{-2, "no node"};
    std::string why;
    std::string modules = packageFolder(why);
    if (modules.empty())
        return ProgramRun{-2, why};
    return runShell("NODE_PATH='" + modules + "' " + nodeProgram + " '" QUON_NODE_CLIENT_SCRIPT "' " + mode + " '" +
                    target + "'");
}

// The client's last message is a notification that nobody answers: it may
// still be on its way when the client has ended.
void awaitNotification(const ParamStore& store)
{
    for (int i = 0; i < 500 && store.notifications() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void expectServed(const ProgramRun& run, const ParamStore& store)
{
    if (run.status == -2)
        GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(store.notifications(), 1);
    std::vector<std::string> errors = store.errors();  // the two unanswered requests, nothing else
    EXPECT_EQ(errors, (std::vector<std::string>{"Method not implemented",
                                                "Cannot set parameter with type ZU_PARAM_TYPE_CHAR_PTR_PTR"}));
}

TEST(ThirdPartyClient, CallsOurPipeServer)
{
    NamedPipeServer server("node-client", 1000);
    ParamStore store;
    store.registerOn(server);
    server.start();
    ASSERT_TRUE(server.waitUntilServing(5000));
    ProgramRun run = runClient("pipe", quon::runtime::sharing::localPipePath("node-client"));
    if (run.status == 0)
        awaitNotification(store);
    server.stop();
    expectServed(run, store);
}

TEST(ThirdPartyClient, CallsOurUdpServer)
{
    DatagramSocketServer server("127.0.0.1", 0);
    ParamStore store;
    store.registerOn(server);
    server.start();
    ProgramRun run = runClient("udp", std::to_string(server.boundPort()));
    if (run.status == 0)
        awaitNotification(store);
    server.stop();
    expectServed(run, store);
}

}  // namespace
