// The serial rate of a Camera Link port: probing at construction, switching
// camera and board together, and a camera that answers only at its own rate.
#include "ClPort.h"
#include "ClRig.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace quon::genicam {
namespace {

using namespace cltest;
using namespace std::chrono;

class ClSerialRate : public ::testing::Test {
protected:
    void SetUp() override { useSimulatedBoards("quon-sim-cl-speed-test.json"); }
    QHalDevice* open(uint32_t board)
    {
        quonSimResetBoard(board);
        device_ = QHalInitDevice(static_cast<int>(board));
        return device_;
    }
    void TearDown() override
    {
        if (device_)
            QHalFreeDevice(device_);
    }
    QHalDevice* device_ = nullptr;
};

TEST_F(ClSerialRate, SwitchWritesTheRateBitAndTheCameraAnswersOnlyAtThatRate)
{
    auto port = std::make_unique<CClPort>(0, open(0));
    ASSERT_EQ(port->GetLinkSpeed(), 9600);
    quonSimClClearFaults(0, 0);

    // 0: the highest supported rate, 115200 = rate 4, written as 0x10 to SBRM + 4.
    ASSERT_EQ(port->SelectBaudRate(0), 0);
    auto log = received(0, 0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].command, 0x0802);
    EXPECT_EQ(log[0].address, QUON_SIM_CL_SBRM_ADDRESS + 4u);
    const uint8_t value[] = {0x00, 0x00, 0x00, 0x10};
    EXPECT_EQ(std::memcmp(log[0].bytes + 24, value, 4), 0);
    EXPECT_EQ(log[0].rate, 9600u);  // asked at the old rate
    EXPECT_EQ(log[1].rate, 115200u);  // and read back at the new one
    EXPECT_EQ(port->GetLinkSpeed(), 115200);
    EXPECT_EQ(linkState(0, 0).cameraRate, 115200u);
    EXPECT_EQ(linkState(0, 0).boardRate, 115200u);

    // The board alone at another rate: the camera does not understand it.
    ASSERT_EQ(port->SetHostBaudRate(9600), 0);
    uint32_t v = 0;
    EXPECT_EQ(port->ReadPacket(0x0000, &v, 4, 0), -1603);
    EXPECT_GT(linkState(0, 0).garbledBytes, 0u);
    ASSERT_EQ(port->SetHostBaudRate(115200), 0);
    EXPECT_EQ(port->ReadPacket(0x0000, &v, 4, 0), 0);

    // A rate the camera does not support counts as 0; a supported one is taken.
    quonSimClClearFaults(0, 0);
    ASSERT_EQ(port->SelectBaudRate(57600), 0);
    EXPECT_EQ(port->GetLinkSpeed(), 115200);
    ASSERT_EQ(port->SelectBaudRate(19200), 0);
    log = received(0, 0);
    const uint8_t two[] = {0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(std::memcmp(log[log.size() - 2].bytes + 24, two, 4), 0);
    EXPECT_EQ(port->GetLinkSpeed(), 19200);
    EXPECT_EQ(linkState(0, 0).cameraRate, 19200u);

    // Closing the port takes the camera back to 9600.
    port.reset();
    EXPECT_EQ(linkState(0, 0).cameraRate, 9600u);
    EXPECT_EQ(linkState(0, 0).boardRate, 9600u);
}

TEST_F(ClSerialRate, WithoutSupportedRatesThereIsNothingToSelect)
{
    CClPort port(0, open(0));
    port.ResetPortState(true);
    EXPECT_EQ(port.SelectBaudRate(0), -1200);
    EXPECT_EQ(port.SelectBaudRate(9600), -1200);
    // A new probe learns them again.
    EXPECT_EQ(port.PerformSpeedDetect(), 0);
    EXPECT_EQ(port.GetSupportedRates(), 0x13u);
}

TEST_F(ClSerialRate, CameraAt115200IsFoundByTheFifthProbe)
{
    const auto start = steady_clock::now();
    CClPort port(0, open(3));
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(port.GetLinkSpeed(), 115200);
    EXPECT_EQ(port.GetSupportedRates(), 0x10u);
    // Four rates without an answer, a full time-out each.
    EXPECT_GE(took, milliseconds(4000));
    EXPECT_EQ(linkState(3, 0).boardRate, 115200u);
}

}  // namespace
}  // namespace quon::genicam
