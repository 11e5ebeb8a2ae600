// The applet's last error that the runtime takes after an entry failed is
// that call's own: a call of another thread on the same handle that succeeds
// in between (the order made certain by joining it there) does not turn the
// failure into 0, and that thread in turn reads its own success.
#include "AppletTestSupport.h"

#include <tavrik5.h>
#include <quon_parameter_info.h>
#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using zarnex::testing::appletExport;

using LastErrorFn = int32_t (*)(Zu_Struct_s*);
using NameFn = const char* (*)(Zu_Struct_s*, int32_t);

struct FailingEntry {
    const char* title;
    int32_t code;  // the code it keeps; 0: the one it answers (the runtime's)
    std::function<int32_t(Zu_Struct_s*)> call;  // its answer: the code, or 0 for a null that it gave
};

int32_t nullAnswer(const void* result) { return result ? 1 : 0; }

const std::vector<FailingEntry>& failingEntries()
{
    static const std::vector<FailingEntry> entries = {
        {"Zu_getParameterName, no such index", ZU_ERR_INVALID_PARAMETER,
         [](Zu_Struct_s* fg) { return nullAnswer(appletExport<NameFn>("Zu_getParameterName")(fg, -5)); }},
        {"Zu_getEventName, no such event", ZU_ERR_INVALID_PARAMETER,
         [](Zu_Struct_s* fg) {
             return nullAnswer(appletExport<const char* (*)(Zu_Struct_s*, uint64_t)>("Zu_getEventName")(fg, 0));
         }},
        {"Zu_getParameterInfo, no such port", ZU_ERR_INVALID_PORT,
         [](Zu_Struct_s* fg) {
             return nullAnswer(
                 appletExport<const ParameterInfoNode* (*)(Zu_Struct_s*, uint32_t)>("Zu_getParameterInfo")(fg, 99));
         }},
        {"Zu_AllocShading, no shading", -1,
         [](Zu_Struct_s* fg) {
             return nullAnswer(appletExport<void* (*)(Zu_Struct_s*, int32_t, uint32_t)>("Zu_AllocShading")(fg, 0, 0));
         }},
        {"Zu_getLastPicNumberBlockingEx, no such channel", 0,
         [](Zu_Struct_s* fg) {
             return appletExport<int32_t (*)(Zu_Struct_s*, int32_t, uint32_t, int32_t, dma_mem*)>(
                 "Zu_getLastPicNumberBlockingEx")(fg, 1, 7, 0, nullptr);
         }},
    };
    return entries;
}

TEST(AppletOwnLastError, AFailedEntryKeepsItsCodeForItsThreadWhileAnotherThreadsCallSucceeds)
{
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
    ASSERT_NE(fg, nullptr) << getLastErrorNumber();
    const auto lastError = appletExport<LastErrorFn>("Zu_getLastErrorNumber");
    const auto name = appletExport<NameFn>("Zu_getParameterName");
    ASSERT_NE(name(fg, 0), nullptr) << "the applet names no parameter 0";
    for (const FailingEntry& failing : failingEntries()) {
        SCOPED_TRACE(failing.title);
        const int32_t answer = failing.call(fg);
        ASSERT_EQ(failing.code == 0 ? answer < 0 : answer == 0, true) << "the entry did not fail: " << answer;
        const int32_t code = failing.code == 0 ? answer : failing.code;
        int32_t otherSees = 1;
        std::thread([&] {
            EXPECT_NE(name(fg, 0), nullptr);
            otherSees = lastError(fg);
        }).join();
        EXPECT_EQ(otherSees, 0);
        EXPECT_EQ(lastError(fg), code);
    }
    Zu_FreeGrabber(fg);
}

}  // namespace
