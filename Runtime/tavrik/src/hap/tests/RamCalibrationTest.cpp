// RAM calibration on the simulated board of type 2624 with a design that
// carries the calibration registers: passing at once, passing on the second
// try after a controller reset, failing after two, and a design without the
// registers.
#include "HapTestSupport.h"
#include "core/ZuControl.h"
#include "hap/RamCalibration.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace quon::runtime::hap;
using namespace quon::runtime::hap::testing;

namespace {

class RamCalibrationTest : public ::testing::Test {
protected:
    static constexpr int32_t board = 2;

    void SetUp() override
    {
        control = std::make_unique<ZuControl>();
        control->handle.device = QHalInitDevice(board);
        ASSERT_NE(control->handle.device, nullptr);
        const std::string design = envOrEmpty("TEST_HAP_DATA") + "/RamCalibration.hap";
        control->handle.hapHandle = HapLoadHapFileWithTypeEx(design.c_str(), &control->handle.appletName, 2624, 1);
        ASSERT_NE(control->handle.hapHandle, nullptr) << "the design-file runtime cannot load " << design;
        // Puts the design's registers with their initial values on the board.
        ASSERT_EQ(QHalConfigureFpga(control->handle.device, control->handle.hapHandle), 0);
        okRegister = HapGetRegisterByName(control->handle.hapHandle, "RamCalibrationOk");
        resetRegister = HapGetRegisterByName(control->handle.hapHandle, "RamResetCalibration");
        ASSERT_GT(okRegister, 0);
        ASSERT_GT(resetRegister, 0);
        ASSERT_EQ(QHalRegisterWrite(control->handle.device, okRegister, 0), 0);
    }

    // The controller finishes calibrating during the wait after the reset
    // when `succeeds`; the wait also records the reset sequence it saw.
    std::function<void()> controller(bool succeeds)
    {
        return [this, succeeds] {
            uint64_t reset = 9;
            QHalRegisterRead(control->handle.device, resetRegister, &reset);
            resetAfterSequence.push_back(reset);
            if (succeeds)
                QHalRegisterWrite(control->handle.device, okRegister, 1);
        };
    }

    std::unique_ptr<ZuControl> control;
    int okRegister = 0, resetRegister = 0;
    std::vector<uint64_t> resetAfterSequence;
};

TEST_F(RamCalibrationTest, CalibratedRamNeedsNoReset)
{
    ASSERT_EQ(QHalRegisterWrite(control->handle.device, okRegister, 1), 0);
    RecordCapture capture;
    EXPECT_EQ(calibrateBoardRam(&control->handle, testTraceContext(), controller(true)), 0);
    EXPECT_TRUE(resetAfterSequence.empty());
    EXPECT_TRUE(capture.has(2, "|RAM calibration OK"));
}

TEST_F(RamCalibrationTest, PassesOnTheSecondTry)
{
    RecordCapture capture;
    EXPECT_EQ(calibrateBoardRam(&control->handle, testTraceContext(), controller(true)), 0);
    EXPECT_EQ(resetAfterSequence, std::vector<uint64_t>{0}) << "the reset ends out of reset";
    EXPECT_TRUE(capture.has(2, "|RAM calibration OK; 2 retries"));
    EXPECT_TRUE(capture.has(2, "|RAM calibration controller status: 0xa5"));
}

TEST_F(RamCalibrationTest, FailsAfterTwoTries)
{
    RecordCapture capture;
    EXPECT_EQ(calibrateBoardRam(&control->handle, testTraceContext(), controller(false)), -1);
    EXPECT_EQ(resetAfterSequence.size(), 2u);
    EXPECT_TRUE(capture.has(5, ",error=-1|Failed to calibrate RAM; 2 tries"));
}

TEST_F(RamCalibrationTest, DesignWithoutTheRegisters)
{
    HapDesign* plain = control->handle.hapHandle;
    control->handle.hapHandle = nullptr;
    RecordCapture capture;
    EXPECT_EQ(calibrateBoardRam(&control->handle, testTraceContext(), controller(true)), -1);
    EXPECT_TRUE(resetAfterSequence.empty());
    EXPECT_TRUE(capture.has(5, "|RAM calibration registers not available"));
    control->handle.hapHandle = plain;
}

}  // namespace
