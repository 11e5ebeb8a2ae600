// A process killed (SIGKILL) while it works with a camera never blocks the
// next one: killed inside a camera transaction (the link layers' board-wide
// locks held, its camera silent), inside a CoaXPress discovery, with its link
// monitor or a GigE heartbeat running, or inside Zu_InitEx. The next process
// opens the board, scans, connects and reads the camera in about the time
// that takes on a board nobody died on.
#include "LinkCameraBoards.h"

#include "ChildProcess.h"
#include "TempDir.h"

#include <genicam.h>
#include <quon_sim_cl.h>
#include <quon_sim_clhs.h>
#include <quon_sim_control.h>
#include <quon_sim_gige.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quon::soak::CameraLink;
using quon::soak::kCameraLinks;

enum LinkIndex { CoaXPress, CameraLink_, CameraLinkHS, GigE };

// Requests the link's camera received so far.
uint64_t requestsReceived(LinkIndex index)
{
    const CameraLink& link = kCameraLinks[index];
    switch (index) {
    case CoaXPress: return quonSimCxpReceivedCount(link.board, link.cameraPort);
    case CameraLink_: return quonSimClReceivedCount(link.board, link.cameraPort);
    case CameraLinkHS: {
        QuonSimClhsRequest last[16];
        const size_t n = quonSimClhsReceived(link.board, link.cameraPort, last, 16);
        return n ? last[n - 1].sequence : 0;
    }
    default: return quonSimGvcpReceivedCount(link.board, link.cameraPort);
    }
}

// The camera stops answering (silent true) or answers again.
void silence(LinkIndex index, bool silent)
{
    const CameraLink& link = kCameraLinks[index];
    const uint32_t requests = silent ? UINT32_MAX : 0;
    switch (index) {
    case CoaXPress:
        silent ? quonSimCxpSilent(link.board, link.cameraPort, requests)
               : quonSimCxpClearFaults(link.board, link.cameraPort);
        break;
    case CameraLink_:
        silent ? quonSimClSilent(link.board, link.cameraPort, requests)
               : quonSimClClearFaults(link.board, link.cameraPort);
        break;
    case CameraLinkHS:
        silent ? quonSimClhsSilent(link.board, link.cameraPort, requests)
               : quonSimClhsClearFaults(link.board, link.cameraPort);
        break;
    default:
        silent ? quonSimGvcpSilent(link.board, link.cameraPort, requests)
               : quonSimGvcpClearFaults(link.board, link.cameraPort);
        break;
    }
}

// What the dying process is doing when it is killed.
enum class Doing {
    Transaction,  // a register read its silent camera never answers
    Discovery,    // a scan whose camera never answers
    Monitoring,   // connected and idle: link monitor and heartbeat running
    Opening,      // Zu_InitEx and Zu_FreeGrabber over and over
};

struct KillCase {
    const char* name;
    LinkIndex link;
    Doing doing;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

const KillCase kCases[] = {
    {"CoaXPressTransaction", CoaXPress, Doing::Transaction},
    {"CoaXPressDiscovery", CoaXPress, Doing::Discovery},
    {"CoaXPressLinkMonitor", CoaXPress, Doing::Monitoring},
    {"CameraLinkTransaction", CameraLink_, Doing::Transaction},
    {"CameraLinkHSTransaction", CameraLinkHS, Doing::Transaction},
    {"GigETransaction", GigE, Doing::Transaction},
    {"GigEHeartbeat", GigE, Doing::Monitoring},
    {"ZarnexInitEx", CoaXPress, Doing::Opening},
};

// The camera's bootstrap register at address 0: every read is a transaction.
int32_t readBootstrap(QgcCameraHandle* camera)
{
    uint32_t value = 0;
    return Qgc_registerReadFromCamera(camera, &value, 0);
}

// args: case index, folder. Gets to the case's point, writes "ready" with
// the requests the camera had received by then, and waits to be killed there.
QUON_TEST_CHILD(dyingCameraUser)
{
    const KillCase& c = kCases[std::stoi(args[0])];
    const CameraLink& link = kCameraLinks[c.link];
    const fs::path ready = fs::path(args[1]) / "ready";
    auto announce = [&] { std::ofstream(ready) << requestsReceived(c.link); };
    if (c.doing == Doing::Opening) {
        for (int n = 0;; ++n) {
            const quon::soak::LinkGrabber grabber(link);
            if (!grabber)
                return 1;
            if (n == 0)
                announce();
        }
    }
    const quon::soak::LinkGrabber grabber(link);
    if (!grabber)
        return 1;
    if (c.doing == Doing::Discovery) {
        QgcBoardHandle* board = nullptr;
        if (Qgc_initBoardEx(grabber.get(), 0, &board, link.portMask, 0) != 0 ||
            Qgc_powerSwitchExt(board, link.portMask, 1) != 0)
            return 2;
        silence(c.link, true);
        announce();
        Qgc_scanPorts(board, link.portMask, 0, 0);
        return 3;
    }
    const quon::soak::ConnectedCamera camera(grabber.get(), link);
    if (!camera.failure().empty())
        return 4;
    if (c.doing == Doing::Monitoring) {
        announce();
        std::this_thread::sleep_for(60s);
        return 5;
    }
    silence(c.link, true);
    announce();
    for (;;)
        readBootstrap(camera.camera());
}

// args: link index. Opens the board, scans, connects and reads the camera.
QUON_TEST_CHILD(nextCameraUser)
{
    const CameraLink& link = kCameraLinks[std::stoi(args[0])];
    const quon::soak::LinkGrabber grabber(link);
    if (!grabber)
        return 1;
    const quon::soak::ConnectedCamera camera(grabber.get(), link);
    if (!camera.failure().empty()) {
        std::fprintf(stderr, "%s\n", camera.failure().c_str());
        return 2;
    }
    int64_t width = 0;
    if (readBootstrap(camera.camera()) != 0 || Qgc_getIntegerValue(camera.camera(), "Width", &width) != 0 ||
        width <= 0)
        return 3;
    return 0;
}

// Runs the next process; its exit status and how long it took.
std::pair<int, Clock::duration> runNext(LinkIndex link)
{
    const auto start = Clock::now();
    const pid_t next = quon::testing::spawnChild("nextCameraUser", {std::to_string(link)});
    const int status = quon::testing::waitChild(next, 120s);
    return {status, Clock::now() - start};
}

class KilledProcess : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override { quon::soak::useCameraBoards(); }
};

TEST_P(KilledProcess, TheNextProcessScansConnectsAndReadsInTheUsualTime)
{
    const KillCase& c = GetParam();
    // The usual time: the same steps on a board nobody died on.
    const auto [usualStatus, usual] = runNext(c.link);
    ASSERT_EQ(usualStatus, 0) << "on a board nobody died on";

    const quon::testing::TempDir dir;
    // GetParam() is a copy: the case's index by its name.
    const auto index = std::find_if(std::begin(kCases), std::end(kCases),
                                    [&](const KillCase& k) { return std::string(k.name) == c.name; }) - kCases;
    const pid_t dying = quon::testing::spawnChild("dyingCameraUser", {std::to_string(index), dir.str()});
    // A failed step below leaves no process behind.
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> reaper(&dying, [](const pid_t* pid) {
        if (kill(*pid, SIGKILL) == 0)
            waitpid(*pid, nullptr, 0);
    });
    // Ready: the file holds the count (it may exist a moment before its content).
    uint64_t before = 0;
    const auto readyLimit = Clock::now() + 60s;
    while (!(std::ifstream(dir.path() / "ready") >> before)) {
        int status = 0;
        ASSERT_EQ(waitpid(dying, &status, WNOHANG), 0) << "the dying process ended first, status " << status;
        ASSERT_LT(Clock::now(), readyLimit) << "the dying process never got ready";
        std::this_thread::sleep_for(2ms);
    }
    if (c.doing == Doing::Transaction || c.doing == Doing::Discovery) {
        // Killed once its request reached the silent camera: it waits for the answer.
        const auto limit = Clock::now() + 60s;
        while (requestsReceived(c.link) <= before && Clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(requestsReceived(c.link), before) << "the dying process sent no request";
    }
    ASSERT_EQ(kill(dying, SIGKILL), 0);
    ASSERT_EQ(quon::testing::waitChild(dying), 128 + SIGKILL);
    silence(c.link, false);

    const auto [status, took] = runNext(c.link);
    EXPECT_EQ(status, 0);
    // What a dead process leaves that only time clears: a GigE camera keeps
    // its control channel for the dead owner until the heartbeat lapses
    // (3 s); Camera Link cameras stay at the top rate the dead process chose,
    // which the next one finds after a command time-out (1 s) at each lower
    // rate of the eight, on both connectors.
    const auto leftBehind = c.link == GigE ? 3000ms : c.link == CameraLink_ ? 2 * 7 * 1000ms : 0ms;
    EXPECT_LE(took, 5 * usual + leftBehind)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms against the usual "
        << std::chrono::duration_cast<std::chrono::milliseconds>(usual).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledProcess, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
