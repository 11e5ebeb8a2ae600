#pragma once
// A grabber of Zarnex_A1 on simulated board 0 for the trigger tests: typed
// parameter calls, the design's trigger parameters by their path below
// "Device1_Process1_Trigger_", the design writes the applet made, and a
// fixture of triggered acquisition.
#include "AppletGrabber.h"

#include <quon_sim_control.h>
#include <quon_sim_modrun.h>
#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarnex::testing {

enum : int32_t {
    ZU_AREATRIGGERMODE = 300200, ZU_TRIGGERSTATE = 300201, ZU_TRIGGER_FRAMESPERSECOND = 90,
    ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS = 300202, ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS_CLEAR = 300203,
    ZU_TRIGGERIN_DEBOUNCE = 300204, ZU_TRIGGERIN_SRC = 8110, ZU_TRIGGERIN_POLARITY = 8116,
    ZU_TRIGGERIN_DOWNSCALE = 300205, ZU_TRIGGERIN_DOWNSCALE_PHASE = 300206, ZU_FRONT_GPI = 200382,
    ZU_SENDSOFTWARETRIGGER = 8800, ZU_SOFTWARETRIGGER_IS_BUSY = 110075, ZU_SOFTWARETRIGGER_QUEUE_FILLLEVEL = 8802,
    ZU_TRIGGERIN_STATS_SOURCE = 200398, ZU_TRIGGERIN_STATS_POLARITY = 200399, ZU_TRIGGERIN_STATS_PULSECOUNT = 300207,
    ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR = 300208, ZU_TRIGGERIN_STATS_FREQUENCY = 300209,
    ZU_TRIGGERIN_STATS_MINFREQUENCY = 300210, ZU_TRIGGERIN_STATS_MAXFREQUENCY = 300211,
    ZU_TRIGGERIN_STATS_MINMAXFREQUENCY_CLEAR = 300212, ZU_TRIGGER_MULTIPLY_PULSES = 300213,
    ZU_TRIGGERQUEUE_MODE = 300214, ZU_TRIGGERQUEUE_FILLLEVEL = 300215, ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE = 300216,
    ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE_PHASE = 300217, ZU_TRIGGER_PULSEFORMGEN0_DELAY = 300218,
    ZU_TRIGGER_PULSEFORMGEN0_WIDTH = 300219, ZU_TRIGGERCAMERA_OUT_SELECT = 200338,
    ZU_TRIGGEROUT_SELECT_FRONT_GPO_0 = 200392, ZU_TRIGGEROUT_SELECT_FRONT_GPO_1 = 200393,
    ZU_TRIGGEROUT_STATS_SOURCE = 300236, ZU_TRIGGEROUT_STATS_PULSECOUNT = 300237,
    ZU_TRIGGEROUT_STATS_PULSECOUNT_CLEAR = 300238, ZU_MISSING_CAMERA_FRAME_RESPONSE = 300248,
    ZU_MISSING_CAMERA_FRAME_RESPONSE_CLEAR = 300249, ZU_TRIGGER_EVENT_COUNT = 200451,
    ZU_CAMERASIMULATOR_TRIGGER_MODE = 200355,
};
enum : int32_t { GENERATOR = 1, EXTERNAL = 2, SOFTWARE = 4 };
enum : int32_t { ACTIVE = 0, ASYNC_STOP = 1, SYNC_STOP = 2 };

// One design write: its path below "Device1_Process1_Trigger_" (or the full
// path outside the trigger system) and the value.
using DesignWrite = std::pair<std::string, double>;
using DesignWrites = std::vector<DesignWrite>;

// The applet's grabber with the trigger system's design values (by the path
// below "Device1_Process1_Trigger_", or a full path) and the design writes.
class TriggerGrabber : public AppletGrabber {
public:
    // The access mode the property query reports.
    int32_t access(int32_t id)
    {
        int32_t value = -1;
        const uint32_t query = ZU_PARAM_PROPERTY_ACCESS | static_cast<uint32_t>(id);
        EXPECT_EQ(Zu_getParameterWithType(fg_, static_cast<int32_t>(query), &value, 0, ZU_PARAM_TYPE_INT32_T), 0);
        return value;
    }
    int32_t maximum(int32_t id)
    {
        int32_t value = -1;
        const uint32_t query = ZU_PARAM_PROPERTY_MAX | static_cast<uint32_t>(id);
        EXPECT_EQ(Zu_getParameterWithType(fg_, static_cast<int32_t>(query), &value, 0, ZU_PARAM_TYPE_INT32_T), 0);
        return value;
    }

    // Puts the trigger system into a mode and state.
    void enter(int32_t mode, int32_t state)
    {
        ASSERT_EQ(set(ZU_TRIGGERSTATE, SYNC_STOP), 0);
        ASSERT_EQ(set(ZU_AREATRIGGERMODE, mode), 0);
        ASSERT_EQ(set(ZU_TRIGGERSTATE, state), 0);
    }

    static std::string full(const std::string& path)
    {
        return path.rfind("Device1_", 0) == 0 ? path : "Device1_Process1_Trigger_" + path;
    }
    // Hides the base's reader, whose paths lie below "Device1_Process0_".
    uint64_t design(const std::string& path)
    {
        uint64_t v = 0;
        EXPECT_EQ(QuonSimDesignGetParamByName(fg_->hapHandle, full(path).c_str(), ZU_PARAM_TYPE_UINT64_T, &v, sizeof v),
                  0)
            << path;
        return v;
    }
    void setDesign(const std::string& path, uint64_t value)
    {
        ASSERT_EQ(QuonSimDesignSetParamByName(fg_->hapHandle, full(path).c_str(), ZU_PARAM_TYPE_UINT64_T, &value), 0)
            << path;
    }
    void clearWrites() { ASSERT_EQ(QuonSimDesignClearWrites(fg_->hapHandle), 0); }
    DesignWrites writes()
    {
        std::vector<QuonSimParamWrite> log(8192);
        const int32_t n = QuonSimDesignWrites(fg_->hapHandle, log.data(), log.size());
        EXPECT_GE(n, 0);
        DesignWrites out;
        const std::string prefix = "Device1_Process1_Trigger_";
        for (int32_t i = 0; i < n; ++i) {
            QuonSimParamInfo info{};
            EXPECT_EQ(QuonSimDesignParamInfo(fg_->hapHandle, log[size_t(i)].index, &info), 0);
            std::string path = info.fullName ? info.fullName : "?";
            if (path.rfind(prefix, 0) == 0)
                path.erase(0, prefix.size());
            out.emplace_back(path, log[size_t(i)].value);
        }
        return out;
    }

private:
    Zu_Struct_s* fg_ = get();
};

// True once DMA channel 0 of simulated board 0 owes no frame (polled every
// millisecond, for at most `seconds`): a picture count read after it is final.
inline bool waitUntilSettled(int32_t seconds = 5)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (quonSimChannelSettled(0, 0) != 1) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Acquisition on DMA channel 0 of a trigger grabber with small frames (64 x 4
// bytes), the camera simulator making one frame per pulse on its trigger line
// (RISING_EDGE_TRIGGERS_FRAME).
class TriggeredAcquisition : public ::testing::Test {
protected:
    static constexpr int32_t kBuffers = 128;

    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }

    void SetUp() override
    {
        ASSERT_NE(g.get(), nullptr);
        ASSERT_EQ(g.set(100, 64), 0);  // ZU_WIDTH
        ASSERT_EQ(g.set(200, 4), 0);   // ZU_HEIGHT
        ASSERT_EQ(g.set(ZU_CAMERASIMULATOR_TRIGGER_MODE, 9), 0);
        memory = Zu_AllocMemEx(g.get(), uint64_t{64} * 4 * kBuffers, kBuffers);
        ASSERT_NE(memory, nullptr);
    }
    void TearDown() override
    {
        if (memory) {
            Zu_stopAcquireEx(g.get(), 0, memory, 0);
            Zu_FreeMemEx(g.get(), memory);
        }
    }
    void start() { ASSERT_EQ(Zu_AcquireEx(g.get(), 0, -1, ZU_ACQ_STANDARD, memory), 0); }
    int32_t frames() { return Zu_getLastPicNumberEx(g.get(), 0, memory); }
    // Waits for picture n; the newest picture, or the time-out's code.
    int32_t waitFor(int32_t n, int32_t seconds = 5) { return Zu_getLastPicNumberBlockingEx(g.get(), n, 0, seconds, memory); }
    // The frame of a pulse can come before the generator's period ends, and
    // until then the software trigger is busy; true once it is not.
    bool waitUntilIdle(int32_t seconds = 5)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (g.read(ZU_SOFTWARETRIGGER_IS_BUSY) != 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // No further frame comes: once the board owes the channel nothing (no
    // pulse left in the trigger system, on the camera's line or in a frame
    // being written; polled), the count is final.
    void expectNoMoreThan(int32_t n)
    {
        EXPECT_TRUE(waitUntilSettled());
        EXPECT_EQ(frames(), n);
    }

    TriggerGrabber g;
    dma_mem* memory = nullptr;
};

}  // namespace zarnex::testing
