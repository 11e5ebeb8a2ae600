#pragma once
// A grabber object without an opened applet: the fake applet's entries bound
// into its record, two DMA channels, and, on request, a device of the
// simulated board (the test's board table: 0 type 2897 serial 6699, 1 type
// 2913, 2 type 2915, 3 type 2624). The logging dispatcher stand-in captures
// the library logger's records.
#include "FakeParameterApplet.h"
#include "LibraryInitController.h"
#include "core/ApiThreadState.h"
#include "core/ZuControl.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace paramtest {

// The last error as Zu_getLastErrorNumber reads it.
inline int32_t lastError(const Zu_Struct_s* handle) { return quon::runtime::readLastError(handle); }

inline std::vector<std::string> capturedTexts(int level = -1)
{
    std::vector<std::string> texts;
    LoggingCapturedRecord record;
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && std::string(record.loggerName) == "quon.tavrik.lib" &&
            (level < 0 || record.level == level))
            texts.emplace_back(record.text);
    return texts;
}

inline bool anyRecordContains(const std::string& part, int level = -1)
{
    for (const std::string& text : capturedTexts(level))
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

class ParamsTest : public ::testing::Test {
protected:
    // One use of the library for the whole program: the library logger the
    // runtime caches must outlive every test suite.
    static void SetUpTestSuite()
    {
        static auto* use = new quon::templates::patterns::LibraryInitController;
        (void)use;
    }

    void SetUp() override
    {
        fakeapplet::reset();
        control_ = std::make_unique<ZuControl>();
        fg = &control_->handle;
        fg->dmaCount = 2;
        fakeapplet::bind(*fg);
    }

    void TearDown() override
    {
        LoggingDispatcherTest_StopCapture();
        LoggingDispatcher_SetLevels("quon.tavrik.lib=7");
        control_.reset();
    }

    // Opens the board (the grabber object frees it).
    void openBoard(int index)
    {
        fg->device = QHalInitDevice(index);
        ASSERT_NE(fg->device, nullptr) << "board " << index;
    }

    static void captureFrom(int level)
    {
        ASSERT_EQ(LoggingDispatcher_SetLevels(("quon.tavrik.lib=" + std::to_string(level)).c_str()), 0);
        LoggingDispatcherTest_StartCapture();
    }

    std::unique_ptr<ZuControl> control_;
    Zu_Struct_s* fg = nullptr;
};

}  // namespace paramtest
