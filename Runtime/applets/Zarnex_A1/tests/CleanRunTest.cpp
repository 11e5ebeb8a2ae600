// A clean run of the applet as a user meets it, with every logger open from
// level 4 up: opening, acquiring, stopping and freeing log nothing there,
// neither in a master alone nor in a master and a slave process that share
// the board.
#include "AppletTestSupport.h"
#include "ChildProcess.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t masterFlags = 0;
constexpr uint32_t slaveClientFlags = 0x3;
constexpr int32_t waitSeconds = 10;
constexpr int32_t widthId = 100;   // ZU_WIDTH
constexpr int32_t heightId = 200;  // ZU_HEIGHT

// Every record at level 4 or above of any logger while the scope lives, as
// "logger: text".
class WarningRecords {
public:
    WarningRecords()
    {
        LoggingDispatcher_SetLevels("*=4");
        LoggingDispatcherTest_StartCapture();
    }
    ~WarningRecords() { LoggingDispatcherTest_ClearLevels(); }
    std::vector<std::string> take()
    {
        LoggingDispatcherTest_StopCapture();
        std::vector<std::string> out;
        LoggingCapturedRecord r{};
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
            if (LoggingDispatcherTest_GetCaptured(i, &r) == 0 && r.level >= 4)
                out.push_back(std::string(r.loggerName) + ": " + r.text);
        return out;
    }
};

// Acquires `frames` pictures into a memory of four buffers of the grabber's
// frame size, stops and frees it. 0, or the number of the step that failed.
int acquireAndFree(Zu_Struct_s* fg, int32_t frames)
{
    int32_t width = 0, height = 0;
    if (Zu_getParameterWithType(fg, widthId, &width, 0, ZU_PARAM_TYPE_INT32_T) != 0 ||
        Zu_getParameterWithType(fg, heightId, &height, 0, ZU_PARAM_TYPE_INT32_T) != 0)
        return 1;
    dma_mem* memory = Zu_AllocMemEx(fg, static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 4);
    if (!memory)
        return 2;
    if (Zu_AcquireEx(fg, 0, frames, ZU_ACQ_STANDARD, memory) != 0)
        return 3;
    if (Zu_getLastPicNumberBlockingEx(fg, frames, 0, waitSeconds, memory) < frames)
        return 4;
    if (Zu_stopAcquireEx(fg, 0, memory, 0) != 0)
        return 5;
    if (Zu_FreeMemEx(fg, memory) != 0)
        return 6;
    return 0;
}

void printRecords(const std::vector<std::string>& records)
{
    for (const std::string& record : records)
        std::fprintf(stderr, "%s\n", record.c_str());
}

}  // namespace

// A slave on board 0: reads and sets ZU_WIDTH, acquires 50 frames through
// the master, frees everything. 0, the step that failed, or 100 when it
// logged at level 4 or above (the records go to standard error).
QUON_TEST_CHILD(cleanSlave)
{
    WarningRecords records;
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, slaveClientFlags);
    if (!fg)
        return 10;
    int code = 0;
    int32_t width = 0;
    if (Zu_getParameterWithType(fg, widthId, &width, 0, ZU_PARAM_TYPE_INT32_T) != 0 || width <= 0)
        code = 11;
    const int32_t narrower = width / 2;
    int32_t back = 0;
    if (code == 0 && (Zu_setParameterWithType(fg, widthId, &narrower, 0, ZU_PARAM_TYPE_INT32_T) != 0 ||
                      Zu_getParameterWithType(fg, widthId, &back, 0, ZU_PARAM_TYPE_INT32_T) != 0 || back != narrower))
        code = 12;
    if (code == 0)
        code = acquireAndFree(fg, 50);
    if (Zu_FreeGrabber(fg) != 0 && code == 0)
        code = 13;
    const std::vector<std::string> logged = records.take();
    printRecords(logged);
    return code != 0 ? code : logged.empty() ? 0 : 100;
}

TEST(CleanRun, AMasterLogsNoWarningFromOpeningToFree)
{
    WarningRecords records;
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, masterFlags);
    ASSERT_NE(fg, nullptr) << Zu_getLastErrorDescription(nullptr);
    EXPECT_EQ(acquireAndFree(fg, 100), 0);
    EXPECT_EQ(Zu_FreeGrabber(fg), 0);
    EXPECT_EQ(records.take(), std::vector<std::string>{});
}

TEST(CleanRun, AMasterAndASlaveLogNoWarning)
{
    WarningRecords records;
    Zu_Struct_s* master = Zu_InitEx("Zarnex_A1", 0, masterFlags);
    ASSERT_NE(master, nullptr) << Zu_getLastErrorDescription(nullptr);
    EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("cleanSlave")), 0);
    EXPECT_EQ(Zu_FreeGrabber(master), 0);
    EXPECT_EQ(records.take(), std::vector<std::string>{});
}
