// Calls that come too late: on a memory or a grabber that was freed already.
// Each is refused with the handle's code and one failure record, before the
// runtime reads anything behind the handle (this test runs under
// AddressSanitizer in CI, where such a read is a failure).
#include "CapturedRecords.h"
#include "OpenGrabber.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct LateCall {
    const char* name;
    std::function<int32_t()> call;  // the code the call returns, or its last error for a pointer
    int32_t expected;
};

// Runs each call with the library's failure records captured: the code and
// exactly one record.
void expectRefused(const std::vector<LateCall>& calls)
{
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
    for (const LateCall& c : calls) {
        LoggingDispatcherTest_StartCapture();
        const int32_t code = c.call();
        LoggingDispatcherTest_StopCapture();
        EXPECT_EQ(code, c.expected) << c.name;
        EXPECT_EQ(quon::testing::capturedLibraryFailures().size(), 1u) << c.name;
    }
}

int32_t pointerResult(const void* result) { return result ? 0 : getLastErrorNumber(); }

}  // namespace

TEST(LateCalls, AFreedMemoryIsRefusedByEveryExportThatTakesOne)
{
    quon::testing::OpenGrabber grabber;
    ASSERT_TRUE(grabber) << grabber.failure();
    Zu_Struct_s* fg = grabber.get();
    dma_mem* memory = Zu_AllocMemEx(fg, 4 * 4096, 4);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(Zu_FreeMemEx(fg, memory), 0);
    dma_mem* head = Zu_AllocMemHead(fg, 4096, 1);
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(Zu_FreeMemHead(fg, head), 0);
    uint32_t value = 0;
    char buffer[64];
    auto handleError = [&](const void* result) { return result ? 0 : Zu_getLastErrorNumber(fg); };
    expectRefused({
        {"free twice", [&] { return Zu_FreeMemEx(fg, memory); }, ZU_ERR_NO_BUFFER},
        {"free a head twice", [&] { return Zu_FreeMemHead(fg, head); }, ZU_ERR_NO_BUFFER},
        {"acquire", [&] { return Zu_AcquireEx(fg, 0, 1, 1, memory); }, ZU_ERR_NO_BUFFER},
        {"stop", [&] { return Zu_stopAcquireEx(fg, 0, memory, 0); }, ZU_ERR_NO_BUFFER},
        {"image pointer", [&] { return handleError(Zu_getImagePtrEx(fg, 1, 0, memory)); }, ZU_ERR_NO_BUFFER},
        {"last picture", [&] { return Zu_getLastPicNumberEx(fg, 0, memory); }, ZU_ERR_NO_BUFFER},
        {"blocking wait", [&] { return Zu_getLastPicNumberBlockingEx(fg, 1, 0, 1, memory); }, ZU_ERR_NO_BUFFER},
        {"image number", [&] { return Zu_getImageEx(fg, 210, 1, 0, 0, memory); }, ZU_ERR_NO_BUFFER},
        {"buffer status", [&] { return Zu_getStatusEx(fg, 20, 0, 0, memory); }, ZU_ERR_NO_BUFFER},
        {"set buffer status", [&] { return Zu_setStatusEx(fg, 0x220, 0, 0, memory); }, ZU_ERR_NO_BUFFER},
        {"add a buffer", [&] { return Zu_AddMem(fg, buffer, sizeof buffer, 0, memory); }, ZU_ERR_NO_BUFFER},
        {"take a buffer out", [&] { return Zu_DelMem(fg, memory, 0); }, ZU_ERR_NO_BUFFER},
        {"per-picture value", [&] { return Zu_getParameterEx(fg, 20100, &value, 0, memory, 1); },
         ZU_ERR_INVALID_PARAMETER},
    });
    // A memory made afterwards works as usual.
    dma_mem* again = Zu_AllocMemEx(fg, 4 * 4096, 4);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Zu_FreeMemEx(fg, again), 0);
}

TEST(LateCalls, AFreedGrabberIsRefusedByEveryExport)
{
    Zu_Struct_s* fg = nullptr;
    {
        quon::testing::OpenGrabber grabber;
        ASSERT_TRUE(grabber) << grabber.failure();
        fg = grabber.get();
    }
    uint32_t value = 0;
    char text[64];
    uint32_t size = sizeof text;
    expectRefused({
        {"free twice", [&] { return Zu_FreeGrabber(fg); }, ZU_ERR_NOT_INITIALIZED},
        {"allocate memory", [&] { return pointerResult(Zu_AllocMemEx(fg, 4096, 1)); }, ZU_ERR_NOT_INITIALIZED},
        {"allocate channel memory", [&] { return pointerResult(Zu_AllocMem(fg, 4096, 1, 0)); },
         ZU_ERR_NOT_INITIALIZED},
        {"free channel memory", [&] { return Zu_FreeMem(fg, 0); }, ZU_ERR_NOT_INITIALIZED},
        {"acquire", [&] { return Zu_Acquire(fg, 0, 1); }, ZU_ERR_NOT_INITIALIZED},
        {"stop", [&] { return Zu_stopAcquire(fg, 0); }, ZU_ERR_NOT_INITIALIZED},
        {"last picture", [&] { return Zu_getLastPicNumber(fg, 0); }, ZU_ERR_NOT_INITIALIZED},
        {"blocking wait", [&] { return Zu_getLastPicNumberBlocking(fg, 1, 0, 1); }, ZU_ERR_NOT_INITIALIZED},
        {"image pointer", [&] { return pointerResult(Zu_getImagePtr(fg, 1, 0)); }, ZU_ERR_NOT_INITIALIZED},
        {"buffer status", [&] { return Zu_getStatus(fg, 20, 0, 0); }, ZU_ERR_NOT_INITIALIZED},
        {"parameter", [&] { return Zu_getParameter(fg, 600, &value, 0); }, ZU_ERR_NOT_INITIALIZED},
        {"typed parameter", [&] { return Zu_setParameterWithType(fg, 600, &value, 0, 2); }, ZU_ERR_NOT_INITIALIZED},
        {"system information", [&] { return Zu_getSystemInformation(fg, 1204, 0, 0, text, &size); },
         ZU_ERR_NOT_INITIALIZED},
        {"applet id", [&] { return Zu_getAppletId(fg, 0); }, ZU_ERR_NOT_INITIALIZED},
        {"events", [&] { return Zu_activateEvents(fg, 1, 1); }, ZU_ERR_NOT_INITIALIZED},
    });
    // Its last error is the calling thread's, never read from the freed grabber.
    EXPECT_EQ(Zu_getLastErrorNumber(fg), getLastErrorNumber());
}
