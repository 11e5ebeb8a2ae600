// A CoaXPress camera that answers with a "wait" acknowledge naming a huge
// wait: the port cuts the wait, ends with a time-out, and the other ports of
// the same board are served in the meantime (the board-wide communication
// lock is not held through the wait). Two ports of one simulated board on
// the camera-control core, as the controller leaves them after bring-up.
#include "ChildProcess.h"
#include "CxpPort.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TempDir.h"
#include "quon_sim_control.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace quon::genicam {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr uint32_t kStandard = 0x0000;  // bootstrap register Standard
constexpr uint32_t kStandardValue = 0xC0A79AE5u;

class TwoPortBoard {
public:
    TwoPortBoard()
    {
        const auto dir = quon::testing::programRuntimeDir();
        fs::create_directories(dir);
        const auto path = dir / "quon-sim-cxp-wait-ack-test.json";
        std::ofstream(path) << R"({ "boards": [ { "index": 0, "type": 2660,
            "cameras": [ { "port": 0 }, { "port": 1 } ] } ] })";
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        quonSimResetBoard(0);
        device_ = QHalInitDevice(0);
        QHalCameraCtrlReset(device_);
        for (int32_t i = 0; i < 2; ++i) {
            QHalCameraCtrlSetPortPowerState(device_, i, 2);
            ports_[i] = std::make_unique<CCxpPort>(i, kCxpDataQueueCore, device_, nullptr);
            ports_[i]->SetDownlinkBitRate(1250);
            quonSimCxpClearFaults(0, static_cast<uint32_t>(i));
        }
    }
    ~TwoPortBoard()
    {
        for (auto& p : ports_)
            p.reset();
        QHalFreeDevice(device_);
    }
    // The bootstrap register Standard through a port, in host order.
    int32_t readStandard(int port, uint32_t& value)
    {
        uint32_t raw = 0;
        const int32_t status = ports_[port]->ReadPacket(kStandard, &raw, 4, 200);
        value = __builtin_bswap32(raw);
        return status;
    }

private:
    QHalDevice* device_ = nullptr;
    std::unique_ptr<CCxpPort> ports_[2];
};

TEST(CxpWaitAck, HugeWaitIsCutAndTheOtherPortAnswersMeanwhile)
{
    TwoPortBoard board;
    uint32_t value = 0;
    ASSERT_EQ(board.readStandard(0, value), 0);
    ASSERT_EQ(value, kStandardValue);

    // One packet answered by a wait acknowledge of 2^31 ms; the final
    // acknowledge would follow a minute later.
    ASSERT_EQ(quonSimCxpPendingAck(0, 0, 4, 0x80000000u, 60000, 1), 0);
    const uint64_t before = quonSimCxpReceivedCount(0, 0);
    std::atomic<bool> done{false};
    int32_t status = 0;
    steady_clock::duration took{};
    std::thread waiting([&] {
        const auto start = steady_clock::now();
        uint32_t ignored = 0;
        status = board.readStandard(0, ignored);
        took = steady_clock::now() - start;
        done = true;
    });
    const auto until = steady_clock::now() + seconds(10);
    while (quonSimCxpReceivedCount(0, 0) == before && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GT(quonSimCxpReceivedCount(0, 0), before);

    // Port 1 of the same board is served while port 0 waits.
    for (int i = 0; i < 5; ++i) {
        const auto start = steady_clock::now();
        EXPECT_EQ(board.readStandard(1, value), 0);
        EXPECT_EQ(value, kStandardValue);
        EXPECT_LT(steady_clock::now() - start, seconds(1));
    }
    EXPECT_FALSE(done) << "the wait was not kept at all";
    waiting.join();
    EXPECT_EQ(status, -1997);
    // Cut to 5 s after the acknowledge time, far from the 2^31 ms named.
    EXPECT_GE(took, milliseconds(4900));
    EXPECT_LT(took, seconds(25));
    quonSimCxpClearFaults(0, 0);
}

}  // namespace
}  // namespace quon::genicam
