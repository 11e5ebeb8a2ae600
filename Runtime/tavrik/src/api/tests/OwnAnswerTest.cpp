// A failed call answers with its own code even when a call of another thread
// on the same grabber succeeds while it fails: the last error they share is
// the last writer's, the answer is not. The other thread's call is made to
// land at the failure's record (the listener runs on the failing thread, after
// its code is stored and before it answers), so the order is certain.
#include "OpenGrabber.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// While it lives: at every failure record of the library, `between` runs on
// another thread and is waited for; what it answered and the records seen.
class CallAtFailureRecord {
public:
    // levels: the library's records heard (the "Leaving " records too at 1).
    explicit CallAtFailureRecord(std::function<int32_t()> between, const char* levels = "quon.tavrik.lib=5")
        : between_(std::move(between))
    {
        outputBefore_ = LoggingDispatcher_GetOutput();
        LoggingDispatcher_SetOutput(LOGGING_OUTPUT_OFF, nullptr);
        LoggingDispatcher_SetLevels(levels);
        LoggingDispatcher_SetListener(&CallAtFailureRecord::heard, this);
    }
    ~CallAtFailureRecord()
    {
        LoggingDispatcher_SetListener(nullptr, nullptr);
        LoggingDispatcherTest_ClearLevels();
        LoggingDispatcher_SetOutput(outputBefore_, nullptr);
    }
    CallAtFailureRecord(const CallAtFailureRecord&) = delete;
    CallAtFailureRecord& operator=(const CallAtFailureRecord&) = delete;

    std::vector<std::string> records;
    std::vector<std::string> traces;  // the records below the failures' level
    std::vector<int32_t> betweenAnswers;

private:
    static void heard(void* context, int64_t, const char* loggerName, int32_t level, const char* text)
    {
        auto* self = static_cast<CallAtFailureRecord*>(context);
        if (std::string(loggerName) != "quon.tavrik.lib" || self->inBetween_)
            return;
        if (level < 5) {
            self->traces.emplace_back(text);
            return;
        }
        self->records.emplace_back(text);
        self->inBetween_ = true;
        int32_t answer = 0;
        std::thread([&] { answer = self->between_(); }).join();
        self->inBetween_ = false;
        self->betweenAnswers.push_back(answer);
    }

    std::function<int32_t()> between_;
    std::atomic<bool> inBetween_{false};  // the other thread's own records are not the call's
    int32_t outputBefore_ = LOGGING_OUTPUT_STDERR;
};

// The "error=<code>" of a failure record.
int32_t recordCode(const std::string& record)
{
    const size_t at = record.find(",error=");
    return at == std::string::npos ? 0 : std::stoi(record.substr(at + 7));
}

struct FailingCall {
    const char* title;
    int32_t code;
    std::function<int32_t(Zu_Struct_s*, dma_mem*)> call;
};

constexpr int32_t never = 1 << 30;  // a picture no run of these brings

// A run without end on channel 0, stopped by another thread while the call waits.
int32_t stoppedWhileWaiting(Zu_Struct_s* fg, dma_mem* memory, const std::function<int32_t()>& wait)
{
    if (Zu_AcquireEx(fg, 0, 0, ZU_ACQ_STANDARD, memory) != 0)
        return 1;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Zu_stopAcquireEx(fg, 0, memory, 0);
    });
    const int32_t answer = wait();
    stopper.join();
    return answer;
}

// A run without end on channel 0, stopped before the call.
int32_t afterTheStop(Zu_Struct_s* fg, dma_mem* memory, const std::function<int32_t()>& call)
{
    if (Zu_AcquireEx(fg, 0, 0, ZU_ACQ_STANDARD, memory) != 0 || Zu_stopAcquireEx(fg, 0, memory, 0) != 0)
        return 1;
    return call();
}

const std::vector<FailingCall>& failingCalls()
{
    static const std::vector<FailingCall> calls = {
        {"Zu_getImageEx past a run stopped meanwhile", ZU_ERR_TRANSFER_NOT_ACTIVE,
         [](Zu_Struct_s* fg, dma_mem* memory) {
             return stoppedWhileWaiting(
                 fg, memory, [&] { return Zu_getImageEx(fg, ZU_IMAGE_PICTURE, never, 0, 30, memory); });
         }},
        {"Zu_getImageEx past a stopped run", ZU_ERR_TRANSFER_NOT_ACTIVE,
         [](Zu_Struct_s* fg, dma_mem* memory) {
             return afterTheStop(fg, memory, [&] { return Zu_getImageEx(fg, ZU_IMAGE_PICTURE, never, 0, 30, memory); });
         }},
        {"Zu_getLastPicNumberBlockingEx past a stopped run", ZU_ERR_TRANSFER_NOT_ACTIVE,
         [](Zu_Struct_s* fg, dma_mem* memory) {
             return afterTheStop(fg, memory, [&] { return Zu_getLastPicNumberBlockingEx(fg, never, 0, 30, memory); });
         }},
        {"Zu_getImageEx, unknown selector", ZU_ERR_INVALID_PARAMETER,
         [](Zu_Struct_s* fg, dma_mem* memory) { return Zu_getImageEx(fg, 12345, 1, 0, 1, memory); }},
        {"Zu_getStatusEx, unknown selector", ZU_ERR_INVALID_PARAMETER,
         [](Zu_Struct_s* fg, dma_mem* memory) { return Zu_getStatusEx(fg, 12345, 0, 0, memory); }},
        {"Zu_setStatusEx, unknown selector", ZU_ERR_INVALID_PARAMETER,
         [](Zu_Struct_s* fg, dma_mem* memory) { return Zu_setStatusEx(fg, 12345, 1, 0, memory); }},
        {"Zu_getLastPicNumberBlockingEx, no such channel", ZU_ERR_INVALID_PORT,
         [](Zu_Struct_s* fg, dma_mem* memory) { return Zu_getLastPicNumberBlockingEx(fg, 1, 99, 1, memory); }},
        {"Zu_AcquireEx, no memory", ZU_ERR_NO_BUFFER,
         [](Zu_Struct_s* fg, dma_mem*) { return Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, nullptr); }},
    };
    return calls;
}

TEST(OwnAnswer, AFailedCallAnswersItsOwnCodeWhileAnotherThreadsCallSucceeds)
{
    for (const auto& [grabberTitle, applet] : quon::testing::zarnexGrabbers()) {
        Zu_Struct_s* fg = Zu_InitEx(applet.c_str(), 0, 0);
        ASSERT_NE(fg, nullptr) << grabberTitle << ": " << getLastErrorNumber();
        dma_mem* memory = Zu_AllocMemEx(fg, size_t{4} << 20, 4);
        ASSERT_NE(memory, nullptr) << grabberTitle;
        for (const FailingCall& failing : failingCalls()) {
            SCOPED_TRACE(std::string(grabberTitle) + ", " + failing.title);
            int32_t answer = 0;
            std::vector<std::string> records;
            std::vector<int32_t> betweenAnswers;
            {
                // A call that succeeds and clears the grabber's last error.
                CallAtFailureRecord other([&] { return Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0, memory); });
                answer = failing.call(fg, memory);
                records = other.records;
                betweenAnswers = other.betweenAnswers;
            }
            EXPECT_EQ(answer, failing.code);
            // The other call ran at the failure's record, and its success is the last error now.
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(recordCode(records.back()), failing.code) << records.back();
            for (const int32_t between : betweenAnswers)
                EXPECT_GE(between, 0);
            EXPECT_EQ(Zu_getLastErrorNumber(fg), 0);
            Zu_stopAcquireEx(fg, 0, memory, 0);
        }
        EXPECT_EQ(Zu_FreeMemEx(fg, memory), 0);
        Zu_FreeGrabber(fg);
    }
}

// An export that answers null after a nested export of its own failed
// reports that failure's code, not the handle's slot read back after another
// thread's success stored 0 there.
TEST(OwnAnswer, AnExportReportsTheCodeOfItsOwnNestedCall)
{
    struct NullAnswer {
        const char* title;
        const char* leaving;  // how its "Leaving " record ends
        std::function<void*(Zu_Struct_s*)> call;
    };
    const std::vector<NullAnswer> calls = {
        {"Zu_AllocMemEx of a buffer size not divisible by 4", "|Leaving Zu_AllocMemEx",
         [](Zu_Struct_s* fg) -> void* { return Zu_AllocMemEx(fg, 6, 1); }},
        {"Zu_AllocMem of a buffer size not divisible by 4", "|Leaving Zu_AllocMem",
         [](Zu_Struct_s* fg) -> void* { return Zu_AllocMem(fg, 6, 1, 0); }},
    };
    quon::testing::OpenGrabber grabber;
    ASSERT_TRUE(grabber) << grabber.failure();
    Zu_Struct_s* fg = grabber.get();
    dma_mem* memory = Zu_AllocMemEx(fg, size_t{4} << 20, 4);
    ASSERT_NE(memory, nullptr);
    for (const NullAnswer& failing : calls) {
        SCOPED_TRACE(failing.title);
        void* answer = nullptr;
        std::vector<std::string> traces;
        {
            // A call that succeeds and clears the grabber's last error.
            CallAtFailureRecord other([&] { return Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0, memory); },
                                      "quon.tavrik.lib=1");
            answer = failing.call(fg);
            traces = other.traces;
            ASSERT_FALSE(other.records.empty());
            for (const int32_t between : other.betweenAnswers)
                EXPECT_GE(between, 0);
        }
        EXPECT_EQ(answer, nullptr);
        std::string leaving;
        for (const std::string& trace : traces)
            if (trace.ends_with(failing.leaving))
                leaving = trace;
        ASSERT_FALSE(leaving.empty()) << "no \"" << failing.leaving << "\" record among " << ::testing::PrintToString(traces);
        EXPECT_NE(leaving.find(",return=" + std::to_string(ZU_ERR_INVALID_MODULO)), std::string::npos) << leaving;
    }
    EXPECT_EQ(Zu_FreeMemEx(fg, memory), 0);
}

}  // namespace
