// Processes that share one simulated board: a master process opens the
// grabber, slave processes open theirs as slaves and work through it. Each
// slave owns its buffers; the master's DMA fills them.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "OtherUser.h"
#include "OwnRuntimeFolder.h"
#include "DiskFailures.h"
#include "TempDir.h"

#include <outside/quon_hal.h>
#include <quon_sim_board.h>
#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using quon::testing::waitForFile;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::SlaveClientFlags;
using quon::testing::TestDesign;

namespace {

constexpr int32_t WaitSeconds = 5;

// A slave's acquisition of `frames` pictures on a DMA channel into four
// buffers of its own, started and stopped through the master; every picture
// carries the board's pattern. 0 or the number of the step that failed.
int acquireThroughMaster(Zu_Struct_s* handle, uint32_t dma, int32_t frames)
{
    const quon::sim::FrameSettings settings = quon::sim::frameSettings(0, dma);
    const size_t frame = quon::sim::frameBytes(settings);
    dma_mem* memory = Zu_AllocMemHead(handle, 4 * frame, 4);
    if (!memory)
        return 3;
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(frame));
    for (int32_t i = 0; i < 4; ++i)
        if (Zu_AddMem(handle, buffers[i].data(), frame, i, memory) != 0)
            return 4;
    if (Zu_AcquireEx(handle, dma, frames, ZU_ACQ_BLOCKING, memory) != 0)
        return 5;
    std::vector<uint8_t> expected(frame);
    for (int32_t picture = 1; picture <= frames; ++picture) {
        if (QHalDmaWaitForBuffer(handle->device, dma, picture, memory, WaitSeconds) < picture)
            return 6;
        quon::sim::renderPattern(settings, QHalGetDmaTag(handle->device, memory, picture - 1), 0, expected.data(),
                                 frame);
        if (std::memcmp(buffers[(picture - 1) % 4].data(), expected.data(), frame) != 0)
            return 7;
        if (QHalUnlockBuffer(handle->device, memory, picture - 1) != 0)
            return 8;
    }
    if (Zu_stopAcquireEx(handle, dma, memory, 0) != 0)
        return 9;
    if (Zu_FreeMemHead(handle, memory) != 0)
        return 10;
    return 0;
}

// Writes a frame parameter of a channel nobody acquires on through the master
// and reads it back through the master. 0 or a step number.
int parameterThroughMaster(Zu_Struct_s* handle, const char* name, uint32_t value)
{
    const int32_t id = Zu_getParameterIdByName(handle, name);
    if (id <= 0)
        return 20;
    if (Zu_setParameterWithType(handle, id, &value, 0, ZU_PARAM_TYPE_UINT32_T) != 0)
        return 21;
    uint32_t back = 0;
    if (Zu_getParameterWithType(handle, id, &back, 0, ZU_PARAM_TYPE_UINT32_T) != 0 || back != value)
        return 22;
    return 0;
}

uint32_t readParameter(Zu_Struct_s* handle, const char* name)
{
    uint32_t value = 0;
    EXPECT_EQ(Zu_getParameterWithType(handle, Zu_getParameterIdByName(handle, name), &value, 0,
                                      ZU_PARAM_TYPE_UINT32_T),
              0);
    return value;
}

// A stand-in master on UDP that answers every "getInfo" with the given text
// as the design id, so that a slave's opening can be shown what a master
// might send. Serves until destroyed.
class DesignIdMaster {
public:
    explicit DesignIdMaster(std::string designId) : designId_(std::move(designId))
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A port pair (server, server + 1 for the slave) from a range the system does not hand out itself.
        for (uint16_t port = 23000 + static_cast<uint16_t>(::getpid() % 2000) * 2; port_ == 0 && port < 28000; port += 2) {
            address.sin_port = htons(port);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                port_ = port;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~DesignIdMaster()
    {
        ::shutdown(fd_, SHUT_RDWR);
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            const std::string request(buffer, static_cast<size_t>(n));
            const size_t id = request.find("\"id\":");
            if (id == std::string::npos || request.find("\"getInfo\"") == std::string::npos)
                continue;
            const std::string idValue = request.substr(id + 5, request.find_first_of(",}", id) - id - 5);
            const std::string reply = "{\"id\":" + idValue + ",\"jsonrpc\":\"2.0\",\"result\":{\"info\":1204,\"value\":\"" +
                                      designId_ + "\"}}\n";
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::string designId_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The records of the runtime's log file that hold the text.
std::vector<std::string> recordsWith(const fs::path& file, const std::string& text)
{
    std::ifstream in(file);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find(text); at != std::string::npos)
            found.push_back(line.substr(at));
    return found;
}

}  // namespace

// args: the master's UDP port, folder. Opens a slave grabber and writes the
// board's design id (as the slave's opening left it) to "<folder>/uuid"; 0
// when the grabber opened.
QUON_TEST_CHILD(slaveTakesTheDesignId)
{
    ::setenv("QUON_PARAM_SYNC_SERVER_ADDRESS", "127.0.0.1", 1);
    ::setenv("QUON_PARAM_SYNC_SERVER_PORT", args[0].c_str(), 1);
    OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, SlaveClientFlags);
    if (!grabber)
        return 1;
    const char* uuid = QHalGetBoardInfoString(grabber.get()->device, QHAL_INFO_APPLET_UUID);
    std::ofstream(fs::path(args[1]) / "uuid") << (uuid ? uuid : "");
    return 0;
}

// What a slave's opening does with the design id its master sends: a
// plausible one becomes the board's, anything else is refused and logged; the
// grabber opens in every case.
TEST(BoardSharing, ASlaveTakesOnlyAPlausibleDesignIdFromItsMaster)
{
    struct Case {
        const char* name;
        const char* sent;
        const char* record;
        bool taken;
    };
    const Case cases[] = {
        {"plausible", "{0a1b2c3d-0000-4000-8000-00000000abcd}", "Set applet id from master: ", true},
        {"path", "../../etc/passwd", "Failed to set applet id from master: ../../etc/passwd", false},
        {"spaces", "a b", "Failed to set applet id from master: a b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quon::testing::TempDir dir;
        DesignIdMaster master(c.sent);
        ASSERT_NE(master.port(), 0);
        const fs::path logFile = dir.path() / "records.log";
        ::setenv("QUON_LOG", "*=1", 1);
        ::setenv("QUON_LOG_FILE", logFile.c_str(), 1);
        const pid_t slave =
            quon::testing::spawnChild("slaveTakesTheDesignId", {std::to_string(master.port()), dir.str()});
        const int status = quon::testing::waitChild(slave);
        ::unsetenv("QUON_LOG");
        ::unsetenv("QUON_LOG_FILE");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(recordsWith(logFile, c.record).size(), 1u);
        std::ifstream in(dir.path() / "uuid");
        std::string uuid;
        std::getline(in, uuid);
        EXPECT_EQ(uuid == c.sent, c.taken) << uuid;
    }
}

// args: UDP address, port, folder. Opens a master grabber that serves its
// slaves on the address and port, and writes its answer to "code".
QUON_TEST_CHILD(masterOnPort)
{
    ::setenv("QUON_PARAM_SYNC_SERVER_ADDRESS", args[0].c_str(), 1);
    ::setenv("QUON_PARAM_SYNC_SERVER_PORT", args[1].c_str(), 1);
    OpenGrabber grabber;
    std::ofstream(fs::path(args[2]) / "code") << grabber.error();
    return 0;
}

// The opening's answer and its records from the level on that hold `text`.
std::pair<std::string, std::vector<std::string>> masterOnPortRecords(const std::string& address,
                                                                    const std::string& port,
                                                                    const std::string& level, const std::string& text)
{
    quon::testing::TempDir dir;
    const fs::path logFile = dir.path() / "records.log";
    ::setenv("QUON_LOG", ("*=" + level).c_str(), 1);
    ::setenv("QUON_LOG_FILE", logFile.c_str(), 1);
    const int status = quon::testing::waitChild(quon::testing::spawnChild("masterOnPort", {address, port, dir.str()}));
    ::unsetenv("QUON_LOG");
    ::unsetenv("QUON_LOG_FILE");
    EXPECT_EQ(status, 0);
    return {quon::testing::textOf(dir.path() / "code"), recordsWith(logFile, text)};
}

// Another program holds the master's UDP port: the master opens all the
// same, and one record of level 4 (none at 5) says which port of which
// settings it could not take.
TEST(BoardSharing, AMasterWhosePortIsTakenOpensAndNamesThePortAndItsSetting)
{
    DesignIdMaster holder("");
    ASSERT_NE(holder.port(), 0);
    const std::string port = std::to_string(holder.port());
    for (const auto& [level, records] : {std::pair{"4", 1u}, std::pair{"5", 0u}}) {
        SCOPED_TRACE(std::string("records from level ") + level);
        const auto [code, found] =
            masterOnPortRecords("127.0.0.1", port, level, "Failed to create master/slave API sync object: ");
        EXPECT_EQ(code, "0");
        ASSERT_EQ(found.size(), records);
        if (records) {
            EXPECT_NE(found[0].find("Failed to bind socket; error 98"), std::string::npos) << found[0];
            EXPECT_NE(found[0].find("UDP 127.0.0.1:" + port + " of the settings \"ZU::ParamSyncServerAddress\" "
                                    "and \"ZU::ParamSyncServerPort\""),
                      std::string::npos)
                << found[0];
        }
    }
}

// The master's UDP address is none of this machine's: no master can serve
// there. The grabber opens without serving slaves, with one level-4 record
// naming the address, the port and the error number.
TEST(BoardSharing, AMasterOnAnAddressOfAnotherMachineOpensWithoutServingNamingItAndTheError)
{
    const std::string address = "192.0.2.1";  // TEST-NET-1: nobody's
    const auto [code, found] = masterOnPortRecords(address, "10007", "4", "");
    EXPECT_EQ(code, "0");
    ASSERT_EQ(found.size(), 1u) << "one failure, one record";
    EXPECT_NE(found[0].find("Failed to bind socket; error " + std::to_string(EADDRNOTAVAIL)), std::string::npos)
        << found[0];
    EXPECT_NE(found[0].find("UDP " + address + ":10007 of the settings"), std::string::npos) << found[0];
}

// args: runtime folder, folder, "ordinary" or "any". Opens a master grabber
// on board 0 (as an ordinary user would: without root's capabilities) and
// writes its answer to "code" and the names in the pipe folder to "pipes".
QUON_TEST_CHILD(masterOnPipe)
{
    std::optional<quon::testing::WithoutCapabilities> ordinary;
    if (args[2] == "ordinary")
        ordinary.emplace();
    ::setenv("QUON_RUNTIME_DIR", args[0].c_str(), 1);
    ::unsetenv("QUON_PARAM_SYNC_SERVER_ADDRESS");
    const fs::path out = args[1];
    OpenGrabber grabber;
    std::ofstream(out / "code") << grabber.error();
    std::ofstream pipes(out / "pipes");
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fs::path(args[0]) / "pipe", ignored))
        pipes << entry.path().filename().string() << "\n";
    return 0;
}

// The master's pipe cannot be bound: the grabber opens without serving
// slaves, with one level-4 record, written at the opening, naming the path
// and the error number, and what is at the path is left as it was. A row per
// way the path is kept from it.
TEST(BoardSharing, AMasterWhosePipeCannotBeBoundOpensWithoutServingNamingThePathAndTheError)
{
    struct Row {
        const char* name;
        int error;  // of the bind
        bool ordinary;  // opened without root's capabilities (root writes any folder)
        std::function<void(const fs::path& pipe)> keep;
    };
    const Row rows[] = {
        {"a plain file at the path", EEXIST, false, [](const fs::path& pipe) { std::ofstream(pipe) << "kept"; }},
        {"a folder at the path", EEXIST, false, [](const fs::path& pipe) { fs::create_directory(pipe); }},
        {"an unwritable pipe folder", EACCES, true,
         [](const fs::path& pipe) { fs::permissions(pipe.parent_path(), fs::perms::owner_read | fs::perms::owner_exec); }},
        {"a plain file where the pipe folder goes", ENOTDIR, false,
         [](const fs::path& pipe) {
             fs::remove_all(pipe.parent_path());
             std::ofstream(pipe.parent_path()) << "kept";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quon::testing::TempDir dir;
        const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
        // A first opening shows where the master's pipe goes.
        ASSERT_EQ(
            quon::testing::waitChild(quon::testing::spawnChild("masterOnPipe", {runtime.string(), dir.str(), "any"})),
            0);
        ASSERT_EQ(quon::testing::textOf(dir.path() / "code"), "0");
        std::string name;
        std::ifstream(dir.path() / "pipes") >> name;
        ASSERT_FALSE(name.empty()) << "the master made no pipe";
        const fs::path pipe = runtime / "pipe" / name;
        fs::remove(pipe);
        row.keep(pipe);
        const fs::path logFile = dir.path() / "records.log";
        ::setenv("QUON_LOG", "*=4", 1);
        ::setenv("QUON_LOG_FILE", logFile.c_str(), 1);
        const int status = quon::testing::waitChild(quon::testing::spawnChild(
            "masterOnPipe", {runtime.string(), dir.str(), row.ordinary ? "ordinary" : "any"}));
        ::unsetenv("QUON_LOG");
        ::unsetenv("QUON_LOG_FILE");
        if (fs::is_directory(runtime / "pipe"))
            fs::permissions(runtime / "pipe", fs::perms::owner_all);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(quon::testing::textOf(dir.path() / "code"), "0");
        std::vector<std::string> records;
        std::ifstream in(logFile);
        for (std::string line; std::getline(in, line);)
            records.push_back(line);
        ASSERT_EQ(records.size(), 1u) << "one failure, one record";
        EXPECT_NE(records[0].find("Failed to create master/slave API sync object: "), std::string::npos) << records[0];
        EXPECT_NE(records[0].find(pipe.string() + "; error " + std::to_string(row.error)), std::string::npos)
            << records[0];
        // What kept the path is still there; no socket was made.
        if (row.error == EEXIST)
            EXPECT_TRUE(fs::exists(pipe) && !fs::is_socket(pipe));
        else
            EXPECT_TRUE(fs::exists(pipe.parent_path()) && !fs::exists(pipe));
    }
}

// The threads of this process.
size_t threadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A file written whole or not at all, for the parent that waits for it.
void writeWhole(const fs::path& path, const std::string& text)
{
    std::ofstream(path.string() + ".part") << text;
    fs::rename(path.string() + ".part", path);
}

// The runtime folder, and the master's UDP address and port (none: its pipe).
void useEndpoint(const std::string& runtime, const std::string& address, const std::string& port)
{
    ::setenv("QUON_RUNTIME_DIR", runtime.c_str(), 1);
    if (address.empty()) {
        ::unsetenv("QUON_PARAM_SYNC_SERVER_ADDRESS");
        return;
    }
    ::setenv("QUON_PARAM_SYNC_SERVER_ADDRESS", address.c_str(), 1);
    ::setenv("QUON_PARAM_SYNC_SERVER_PORT", port.c_str(), 1);
}

// args: runtime folder, folder, opening flags, address, port. Opens a grabber on board 0,
// writes its answer and its process's threads to "<flags>.open", and keeps
// it open until "leave" appears in the folder.
QUON_TEST_CHILD(grabberHeldOpen)
{
    useEndpoint(args[0], args[3], args[4]);
    const fs::path out = args[1];
    OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, static_cast<uint32_t>(std::stoul(args[2])));
    writeWhole(out / (args[2] + ".open"), std::to_string(grabber.error()) + " " + std::to_string(threadCount()));
    return waitForFile(out / "leave", 60s) ? 0 : 1;
}

// args: runtime folder, folder, address, port. A slave's opening and its first call that
// needs the master: their answers and how long the call took (ms) to "slave".
QUON_TEST_CHILD(slaveBeside)
{
    useEndpoint(args[0], args[2], args[3]);
    OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, SlaveClientFlags);
    int32_t read = 1;
    const auto start = std::chrono::steady_clock::now();
    if (grabber) {
        uint32_t value = 0;
        const int32_t id = Zu_getParameterIdByName(grabber.get(), "Device1_Process0_Buffer_2_YLength");
        read = Zu_getParameterWithType(grabber.get(), id, &value, 0, ZU_PARAM_TYPE_UINT32_T);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    writeWhole(fs::path(args[1]) / "slave", std::to_string(grabber.error()) + " " + std::to_string(read) + " " +
                                                std::to_string(took.count()));
    return 0;
}

// A master whose endpoint cannot be set up serves no slaves: a slave opened
// beside it opens as without a master, and its first call that needs the
// master is refused within the call's time-out (1 s); the master keeps no
// thread of a serving that never began and makes no socket file. A row per
// endpoint.
TEST(BoardSharing, ASlaveBesideAMasterWhoseEndpointCannotBeSetUpIsRefusedWithinItsTimeOut)
{
    struct Row {
        const char* name;
        std::string address, port;  // none: the pipe, kept from the master by a file
    };
    const Row rows[] = {{"the pipe's path taken by a file", "", ""},
                        {"a UDP address of another machine", "192.0.2.1", "10011"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quon::testing::TempDir dir;
        const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
        fs::path pipe;
        if (row.address.empty()) {
            ASSERT_EQ(quon::testing::waitChild(
                          quon::testing::spawnChild("masterOnPipe", {runtime.string(), dir.str(), "any"})),
                      0);
            std::string name;
            std::ifstream(dir.path() / "pipes") >> name;
            ASSERT_FALSE(name.empty()) << "the master made no pipe";
            pipe = runtime / "pipe" / name;
            fs::remove(pipe);
            std::ofstream(pipe) << "kept";
        }
        // Held open until "leave": its answer and its process's threads.
        auto heldOpen = [&](const char* flags, int32_t& code, size_t& threads) {
            const pid_t child = quon::testing::spawnChild(
                "grabberHeldOpen", {runtime.string(), dir.str(), flags, row.address, row.port});
            EXPECT_TRUE(waitForFile(dir.path() / (std::string(flags) + ".open")));
            std::ifstream(dir.path() / (std::string(flags) + ".open")) >> code >> threads;
            return child;
        };
        // A grabber that takes no part in sharing: the threads of an opening.
        int32_t aloneCode = 1;
        size_t aloneThreads = 0;
        const pid_t alone = heldOpen("1", aloneCode, aloneThreads);
        std::ofstream(dir.path() / "leave");
        EXPECT_EQ(quon::testing::waitChild(alone), 0);
        fs::remove(dir.path() / "leave");
        ASSERT_EQ(aloneCode, 0);

        int32_t masterCode = 1;
        size_t masterThreads = 0;
        const pid_t master = heldOpen("0", masterCode, masterThreads);
        EXPECT_EQ(masterCode, 0) << "the master opens all the same";
        EXPECT_EQ(masterThreads, aloneThreads) << "a thread of a serving that never began";

        const pid_t slave =
            quon::testing::spawnChild("slaveBeside", {runtime.string(), dir.str(), row.address, row.port});
        EXPECT_EQ(quon::testing::waitChild(slave, 60s), 0);
        int32_t slaveOpened = 1;
        int32_t slaveRead = 1;
        long readMs = -1;
        std::ifstream(dir.path() / "slave") >> slaveOpened >> slaveRead >> readMs;
        EXPECT_EQ(slaveOpened, 0) << "a slave opens as it does without a master";
        EXPECT_EQ(slaveRead, ZU_ERR_INTERNAL_2) << "its call that needs the master is refused";
        EXPECT_GE(readMs, 0);
        EXPECT_LT(readMs, 3000) << "refused within the call's time-out, not after it";

        std::ofstream(dir.path() / "leave");
        EXPECT_EQ(quon::testing::waitChild(master), 0);
        if (!pipe.empty()) {
            EXPECT_TRUE(fs::is_regular_file(pipe)) << "what kept the path is left";
        }
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(runtime / "pipe", none))
            EXPECT_FALSE(fs::is_socket(entry.path())) << entry.path() << " left behind";
    }
}

// args: DMA channel, parameter name, value
QUON_TEST_CHILD(slaveWorks)
{
    OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, SlaveClientFlags);
    if (!grabber)
        return 1;
    if (const int r = acquireThroughMaster(grabber.get(), static_cast<uint32_t>(std::stoul(args[0])), 10))
        return r;
    return parameterThroughMaster(grabber.get(), args[1].c_str(), static_cast<uint32_t>(std::stoul(args[2])));
}

TEST(BoardSharing, FramesOfARunStartedThroughTheMasterArriveInTheSlavesBuffers)
{
    OpenGrabber master;
    ASSERT_TRUE(master) << master.failure();
    const pid_t slave = quon::testing::spawnChild("slaveWorks", {"0", "Device1_Process0_Buffer_2_YLength", "77"});
    EXPECT_EQ(quon::testing::waitChild(slave), 0);
    EXPECT_EQ(readParameter(master.get(), "Device1_Process0_Buffer_2_YLength"), 77u) << "written by the slave";
}

TEST(BoardSharing, TwoSlavesAcquireOnTheirOwnChannelsAndSetParametersThroughOneMaster)
{
    OpenGrabber master;
    ASSERT_TRUE(master) << master.failure();
    const pid_t a = quon::testing::spawnChild("slaveWorks", {"0", "Device1_Process0_Buffer_2_YLength", "33"});
    const pid_t b = quon::testing::spawnChild("slaveWorks", {"1", "Device1_Process0_Buffer_3_YLength", "44"});
    EXPECT_EQ(quon::testing::waitChild(a), 0);
    EXPECT_EQ(quon::testing::waitChild(b), 0);
    EXPECT_EQ(readParameter(master.get(), "Device1_Process0_Buffer_2_YLength"), 33u);
    EXPECT_EQ(readParameter(master.get(), "Device1_Process0_Buffer_3_YLength"), 44u);
}

// The general acquisition design, as its applet library or as its design file.
std::string zarnexArgument(const std::string& kind)
{
    return kind == "applet" ? std::string("Zarnex_A1") : quon::testing::testDesignArgument(TestDesign::Zarnex);
}

// args: "applet" or "design", runs. Each run takes 20 pictures in blocking
// mode through the master, giving each back at once, and compares the
// channel's count of lost frames with the frames the pictures' numbers
// skipped (none unless the machine kept the slave from giving buffers back
// in time). 0, or the step that failed plus 100 times the run.
QUON_TEST_CHILD(slaveCountsItsLostFrames)
{
    constexpr int32_t frames = 20;
    Zu_Struct_s* handle = Zu_InitEx(zarnexArgument(args[0]).c_str(), 0, SlaveClientFlags);
    if (!handle)
        return 1;
    const size_t frame = quon::sim::frameBytes(quon::sim::frameSettings(0, 0));
    const int runs = std::stoi(args[1]);
    int failed = 0;
    for (int run = 0; run < runs && failed == 0; ++run) {
        auto step = [&](int number) { return failed = number + 100 * run; };
        dma_mem* memory = Zu_AllocMemEx(handle, 4 * frame, 4);
        if (!memory) {
            step(2);
            break;
        }
        uint32_t firstTag = 0, lastTag = 0;
        if (Zu_AcquireEx(handle, 0, frames, ZU_ACQ_BLOCKING, memory) != 0)
            step(3);
        for (int32_t picture = 1; picture <= frames && failed == 0; ++picture) {
            if (Zu_getLastPicNumberBlockingEx(handle, picture, 0, WaitSeconds, memory) < picture) {
                step(4);
                break;
            }
            lastTag = QHalGetDmaTag(handle->device, memory, picture - 1);
            if (picture == 1)
                firstTag = lastTag;
            if (Zu_setStatusEx(handle, ZU_STATUS_UNLOCK, picture, 0, memory) != 0)
                step(5);
        }
        if (failed == 0 && Zu_getStatusEx(handle, ZU_STATUS_LOST_FRAMES, 0, 0, memory) !=
                               static_cast<int32_t>(lastTag - firstTag) - (frames - 1))
            step(6);
        Zu_stopAcquireEx(handle, 0, memory, 0);
        if (Zu_FreeMemEx(handle, memory) != 0 && failed == 0)
            step(7);
    }
    if (Zu_FreeGrabber(handle) != 0 && failed == 0)
        failed = 8;
    return failed;
}

// A slave's start runs on its own device and then on the master's: one run
// for the slave, whose pictures and lost frames count from its start.
TEST(BoardSharing, ASlavesLostFrameCountCountsOnlyFramesThatWereLost)
{
    for (const char* kind : {"applet", "design"}) {
        SCOPED_TRACE(kind);
        Zu_Struct_s* master = Zu_InitEx(zarnexArgument(kind).c_str(), 0, 0);
        ASSERT_NE(master, nullptr) << Zu_getLastErrorDescription(nullptr);
        EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("slaveCountsItsLostFrames", {kind, "20"})), 0);
        EXPECT_EQ(Zu_FreeGrabber(master), 0);
    }
}

// What a slave's caller reads when its master cannot be reached: the
// table's text of -2031 (the failure record names the cause).
static bool tableTextOfNoMaster(const char* description)
{
    return description && std::string(description) == "Internal error";
}

// Memory of a slave whose master is gone: the allocation and the free are
// made locally and succeed (the master's silence is only recorded), and a
// second free finds nothing left. 0 or the number of the step that failed.
int memoryWithoutMaster(Zu_Struct_s* handle, size_t bytes, int firstStep)
{
    dma_mem* memory = Zu_AllocMemEx(handle, bytes, 4);
    if (!memory || Zu_getLastErrorNumber(handle) != 0)
        return firstStep;
    if (Zu_FreeMemEx(handle, memory) != 0)
        return firstStep + 1;
    if (Zu_FreeMemEx(handle, memory) != ZU_ERR_NO_BUFFER)
        return firstStep + 2;
    return 0;
}

// No master runs: the slave opens; its memory is its own, and its first
// call that needs the master's answer fails with -2031 and the table's
// text, its failure record saying why.
QUON_TEST_CHILD(slaveWithoutMaster)
{
    OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, SlaveClientFlags);
    if (!grabber)
        return 1;
    Zu_Struct_s* handle = grabber.get();
    if (const int r = memoryWithoutMaster(handle, 4 * 4096, 2))
        return r;
    const int32_t id = Zu_getParameterIdByName(handle, "Device1_Process0_Buffer_2_YLength");
    uint32_t value = 0;
    if (Zu_getParameterWithType(handle, id, &value, 0, ZU_PARAM_TYPE_UINT32_T) != ZU_ERR_INTERNAL_2)
        return 5;
    if (!tableTextOfNoMaster(Zu_getLastErrorDescription(handle)))
        return 6;
    return grabber.release() == 0 ? 0 : 7;
}

TEST(BoardSharing, ASlaveWithoutMasterKeepsItsMemoryLocalAndIsToldThatTheMasterCannotBeReached)
{
    quon::testing::TempDir dir;
    const fs::path logFile = dir.path() / "records.log";
    ::setenv("QUON_LOG", "*=4", 1);
    ::setenv("QUON_LOG_FILE", logFile.c_str(), 1);
    const int status = quon::testing::waitChild(quon::testing::spawnChild("slaveWithoutMaster", {}));
    ::unsetenv("QUON_LOG");
    ::unsetenv("QUON_LOG_FILE");
    EXPECT_EQ(status, 0);
    // One record for the allocation and one for the first free, each with
    // the connection's failure; the second free never reached the master.
    for (const char* message : {"Failed to synchronize buffer allocation with master",
                                "Failed to synchronize buffer free with master"}) {
        SCOPED_TRACE(message);
        const auto records = recordsWith(logFile, std::string("error=-2031|") + message);
        EXPECT_EQ(records.size(), 1u);
    }
    // The read that needed the master's answer: its record names the cause.
    EXPECT_EQ(recordsWith(logFile, "error=-2031|Failed to get parameter with type: Internal error (Connection to "
                                   "master failed: ")
                  .size(),
              1u);
}

// args: folder. Opens, writes "master.ready", serves until "done" appears.
QUON_TEST_CHILD(masterServes)
{
    OpenGrabber grabber;
    if (!grabber)
        return 1;
    std::ofstream(fs::path(args[0]) / "master.ready") << 1;
    waitForFile(fs::path(args[0]) / "done", 30s);
    return 0;
}

// args: folder, DMA channel. Runs an endless acquisition through the master,
// writes "<dma>.running" once frames arrive, then waits for "<dma>.go" and
// checks what the master's absence does: every call that needs the master's
// answer fails with -2031, memory is still freed and made locally, and the
// grabber closes.
QUON_TEST_CHILD(slaveOutlivesMaster)
{
    const fs::path folder = args[0];
    const uint32_t dma = static_cast<uint32_t>(std::stoul(args[1]));
    OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, SlaveClientFlags);
    if (!grabber)
        return 1;
    Zu_Struct_s* handle = grabber.get();
    const size_t frame = quon::sim::frameBytes(quon::sim::frameSettings(0, dma));
    dma_mem* memory = Zu_AllocMemEx(handle, 4 * frame, 4);
    if (!memory || Zu_AcquireEx(handle, dma, -1, ZU_ACQ_STANDARD, memory) != 0)
        return 3;
    if (QHalDmaWaitForBuffer(handle->device, dma, 2, memory, WaitSeconds) < 2)
        return 4;
    std::ofstream(folder / (args[1] + ".running")) << 1;
    if (!waitForFile(folder / (args[1] + ".go"), 20s))
        return 5;
    if (Zu_stopAcquireEx(handle, dma, memory, 0) != -2031)
        return 6;
    if (!tableTextOfNoMaster(Zu_getLastErrorDescription(handle)))
        return 11;
    const int32_t id = Zu_getParameterIdByName(handle, "Device1_Process0_Buffer_2_YLength");
    uint32_t value = 0;
    if (Zu_getParameterWithType(handle, id, &value, 0, ZU_PARAM_TYPE_UINT32_T) != -2031)
        return 7;
    // Freed locally although the master cannot hear of it.
    if (Zu_FreeMemEx(handle, memory) != 0)
        return 8;
    if (Zu_FreeMemEx(handle, memory) != ZU_ERR_NO_BUFFER)
        return 9;
    if (const int r = memoryWithoutMaster(handle, 4 * frame, 12))
        return r;
    return grabber.release() == 0 ? 0 : 10;
}

TEST(BoardSharing, AMasterKilledMidRunGivesTheSlavesConnectionFailuresAndNoHang)
{
    quon::testing::TempDir dir;
    const pid_t master = quon::testing::spawnChild("masterServes", {dir.str()});
    ASSERT_TRUE(waitForFile(dir.path() / "master.ready"));
    const pid_t a = quon::testing::spawnChild("slaveOutlivesMaster", {dir.str(), "0"});
    const pid_t b = quon::testing::spawnChild("slaveOutlivesMaster", {dir.str(), "1"});
    EXPECT_TRUE(waitForFile(dir.path() / "0.running"));
    EXPECT_TRUE(waitForFile(dir.path() / "1.running"));
    kill(master, SIGKILL);
    EXPECT_EQ(quon::testing::waitChild(master), 128 + SIGKILL);
    std::ofstream(dir.path() / "0.go") << 1;
    std::ofstream(dir.path() / "1.go") << 1;
    EXPECT_EQ(quon::testing::waitChild(a), 0);
    EXPECT_EQ(quon::testing::waitChild(b), 0);
}

// args: folder, DMA channel. Runs an endless acquisition through the master
// and waits to be killed.
QUON_TEST_CHILD(slaveThatDies)
{
    const fs::path folder = args[0];
    const uint32_t dma = static_cast<uint32_t>(std::stoul(args[1]));
    OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, SlaveClientFlags);
    if (!grabber)
        return 1;
    const size_t frame = quon::sim::frameBytes(quon::sim::frameSettings(0, dma));
    dma_mem* memory = Zu_AllocMemEx(grabber.get(), 4 * frame, 4);
    if (!memory || Zu_AcquireEx(grabber.get(), dma, -1, ZU_ACQ_STANDARD, memory) != 0)
        return 2;
    if (QHalDmaWaitForBuffer(grabber.get()->device, dma, 2, memory, WaitSeconds) < 2)
        return 3;
    std::ofstream(folder / "slave.running") << 1;
    std::this_thread::sleep_for(30s);
    return 4;
}

TEST(BoardSharing, ASlaveKilledMidRunLeavesTheMasterServing)
{
    OpenGrabber master;
    ASSERT_TRUE(master) << master.failure();
    quon::testing::TempDir dir;
    const pid_t dying = quon::testing::spawnChild("slaveThatDies", {dir.str(), "0"});
    ASSERT_TRUE(waitForFile(dir.path() / "slave.running"));
    kill(dying, SIGKILL);
    EXPECT_EQ(quon::testing::waitChild(dying), 128 + SIGKILL);
    // The master goes on: it serves the next slave and answers its own calls.
    const pid_t next = quon::testing::spawnChild("slaveWorks", {"1", "Device1_Process0_Buffer_3_YLength", "55"});
    EXPECT_EQ(quon::testing::waitChild(next), 0);
    EXPECT_EQ(readParameter(master.get(), "Device1_Process0_Buffer_3_YLength"), 55u);
    EXPECT_EQ(master.release(), 0);
}
