#pragma once
// A grabber object on simulated board 0 whose acquisition entries go straight
// to the simulated hardware-abstraction library, with switches that make the
// applet refuse a start or a stop. Small frames, so that runs are quick.
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <outside/quon_hal.h>
#include <quon_sim_board.h>
#include <quon_sim_control.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quon::runtime::testing {

struct SimApplet {
    static inline std::atomic<int32_t> refuseStart{0};
    static inline std::atomic<int32_t> refuseStop{0};
    static inline std::atomic<int32_t> starts{0};
    static inline std::atomic<int32_t> stops{0};
    static inline std::atomic<int32_t> lastMode{-1};
    // Runs inside the applet's start, before the board is started (a test
    // holds a start there to line up another call with it).
    static inline std::function<void(uint32_t dma)> duringStart;

    static int32_t acquire(Zu_Struct_s* handle, uint32_t dma, int32_t frames, int32_t flags, dma_mem* memory)
    {
        ++starts;
        lastMode = flags;
        if (duringStart)
            duringStart(dma);
        if (refuseStart)
            return refuseStart;
        return QHalDmaStart(handle->device, dma, memory, frames, flags == 0 ? QHAL_DMA_MODE_STANDARD : flags);
    }
    static int32_t stop(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory, int32_t)
    {
        ++stops;
        if (refuseStop)
            return refuseStop;
        return QHalDmaStop(handle->device, dma, memory, 0);
    }
    static void reset()
    {
        refuseStart = 0;
        refuseStop = 0;
        starts = 0;
        stops = 0;
        lastMode = -1;
        duringStart = nullptr;
    }
};

class SimChannelTest : public ::testing::Test {
protected:
    static constexpr size_t FrameBytes = 1024;  // 64 x 16, 8-bit gray

    void SetUp() override
    {
        SimApplet::reset();
        ASSERT_EQ(quonSimResetBoard(0), 0);
        setFrames(64, 16, 0.0);
        control = std::make_unique<ZuControl>();
        control->handle.device = QHalInitDevice(0);
        ASSERT_NE(control->handle.device, nullptr);
        setEntry(&control->handle, EntrySlot::Zu_AcquireEx, reinterpret_cast<void*>(&SimApplet::acquire));
        setEntry(&control->handle, EntrySlot::Zu_stopAcquireEx, reinterpret_cast<void*>(&SimApplet::stop));
    }

    void TearDown() override
    {
        if (!control) {  // SetUp stopped before it (no board)
            quonSimClearFailures();
            return;
        }
        for (uint32_t dma = 0; dma < ZuControl::ChannelCount; ++dma) {
            if (control->isApcRegistered(dma))
                control->registerApc(dma, nullptr, 0);
            QHalDmaStop(control->handle.device, dma, nullptr, 0);
        }
        for (dma_mem* memory : memories)
            QHalFreeVirtualUserBuffer(control->handle.device, memory);
        control.reset();  // frees the device
        quonSimClearFailures();
    }

    static void setFrames(uint32_t width, uint32_t height, double rateHz, uint32_t pattern = quon::sim::MovingRamp)
    {
        quon::sim::FrameSettings s;
        s.width = width;
        s.height = height;
        s.frameRateHz = rateHz;
        s.pattern = pattern;
        quon::sim::setFrameSettings(0, 0, s);
        quon::sim::setFrameSettings(0, 1, s);
    }

    // A head of `count` buffers of `size` bytes owned by the test.
    dma_mem* makeMemory(int count, size_t size = FrameBytes)
    {
        dma_mem* memory = QHalGetVirtualUserBuffer(control->handle.device, size * count, count);
        EXPECT_NE(memory, nullptr);
        for (int i = 0; i < count; ++i) {
            buffers.emplace_back(size, 0xEE);
            EXPECT_EQ(QHalAddUserBuffer(control->handle.device, memory, buffers.back().data(), size, i), 0);
        }
        memories.push_back(memory);
        return memory;
    }

    DmaChannelState& channel(uint32_t dma) { return control->channels[dma]; }

    std::unique_ptr<ZuControl> control;
    std::vector<dma_mem*> memories;
    std::vector<std::vector<uint8_t>> buffers;
};

}  // namespace quon::runtime::testing
