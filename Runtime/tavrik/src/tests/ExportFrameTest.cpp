// The export frame: "Entering "/"Leaving " trace records at level 1, silence of
// nested calls unless the handle asks for recursive logging, one level-5
// record per failed check, the result as the last error, and exceptions kept
// inside the library. Records are captured by the logging dispatcher stand-in.
#include "LibraryInitController.h"
#include "TestApplet.h"
#include "ThreadId.h"
#include "api/ExportFrame.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <outside/logging_dispatcher.h>
#include <logging_dispatcher_test.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace quon::runtime;

namespace {

struct Record {
    int level;
    std::string text;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Record& r) { return out << r.level << " " << r.text; }

std::vector<Record> captured()
{
    std::vector<Record> records;
    LoggingCapturedRecord record;
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && std::string(record.loggerName) == "quon.tavrik.lib")
            records.push_back({record.level, record.text});
    return records;
}

// ---- A test export written the way the runtime's exports are ---------------

const char* const file = "FrameTest.cpp";
constexpr int line = 321;

int32_t Test_acquire(Zu_Struct_s* fg, uint32_t dma)
{
    return exportBoundary(fg, "Test_acquire", [&] {
        ExportFrame frame(fg, "Test_acquire", file, line, [&] { return tracePiece("dma-index", dma); });
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to start acquisition: Framegrabber is not initialized");
        if (dma >= 8)
            return frame.fail(ZU_ERR_INVALID_PORT, "Failed to start acquisition: Invalid DMA index");
        auto entry = entryAs<TestApplet_AcquireExFn>(fg, EntrySlot::Zu_AcquireEx);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to start acquisition: Not implemented");
        if (dma == 7)
            throw std::bad_alloc();
        return frame.finish(callAppletEntry_Zu_AcquireEx(entry, fg, dma, 1, 0, nullptr),
                            "Failed to start acquisition: ");
    });
}

// A pointer-returning export: null on failure, the code in the last error.
void* Test_imagePtr(Zu_Struct_s* fg, int32_t picture)
{
    return exportBoundary(fg, "Test_imagePtr", [&]() -> void* {
        ExportFrame frame(fg, "Test_imagePtr", file, line, [&] { return tracePiece("frame", picture); });
        if (!fg) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get image pointer: Framegrabber is not initialized");
            return nullptr;
        }
        auto entry = entryAs<TestApplet_GetImagePtrExFn>(fg, EntrySlot::Zu_getImagePtrEx);
        AppletFaultWatch watch;
        void* image = callAppletEntry_Zu_getImagePtrEx(entry, fg, picture, 0u, nullptr);
        if (!image) {
            frame.appletNullResult(watch, "Failed to get image pointer: ");
            return nullptr;
        }
        recordLastError(fg, 0);
        return image;
    });
}

// An export that ends its trace before tearing down, like Zu_FreeGrabber.
int32_t Test_free(Zu_Struct_s* fg)
{
    return exportBoundary(fg, "Test_free", [&] {
        ExportFrame frame(fg, "Test_free", file, line, [] { return std::string(); });
        frame.endTrace();
        Test_acquire(fg, 6);  // the tear-down's own calls count as outermost again
        writeExitingRecord(file, line, "Test_free");
        return 0;
    });
}

std::string tid() { return std::to_string(quon::templates::platform::currentThreadId()); }

std::string entering(uint32_t dma)
{
    return "source-file=FrameTest.cpp,source-line=321,thread-id=" + tid() + ",dma-index=" + std::to_string(dma) +
           "|Entering Test_acquire";
}

std::string leaving(uint32_t dma, int32_t result)
{
    return "source-file=FrameTest.cpp,source-line=321,thread-id=" + tid() + ",return=" + std::to_string(result) +
           ",dma-index=" + std::to_string(dma) + "|Leaving Test_acquire";
}

std::string failure(uint32_t dma, int32_t code, const std::string& message)
{
    return "thread-id=" + tid() + ",dma-index=" + std::to_string(dma) + ",error=" + std::to_string(code) + "|" +
           message;
}

void* appletModule()
{
    static void* module = dlopen(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libtavrik_test_applet.so").c_str(),
        RTLD_NOW | RTLD_LOCAL);
    return module;
}

template <typename F>
F appletSymbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(appletModule(), name));
}

// The applet's action on this thread (its entries read it per thread).
TestApplet_SetActionFn setAction = nullptr;

// The applet's entry calls back into the runtime: the nested export runs on
// the same handle, with the DMA index the test chose, and its entry returns.
struct NestedCall {
    uint32_t dma;
    int32_t result = 0;
};

int32_t callBack(Zu_Struct_s* handle, void* context)
{
    auto* nested = static_cast<NestedCall*>(context);
    setAction(TEST_APPLET_RETURN, 0);
    nested->result = Test_acquire(handle, nested->dma);
    return 0;
}

class ExportFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_ = new quon::templates::patterns::LibraryInitController; }
    static void TearDownTestSuite()
    {
        delete use_;
        use_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(appletModule(), nullptr) << dlerror();
        setAction = appletSymbol<TestApplet_SetActionFn>("TestApplet_setAction");
        setCallback = appletSymbol<TestApplet_SetCallbackFn>("TestApplet_setCallback");
        setEntry(&record, EntrySlot::Zu_AcquireEx, dlsym(appletModule(), "Zu_AcquireEx"));
        setAction(TEST_APPLET_RETURN, 0);
        setLevel(1);
        LoggingDispatcherTest_StartCapture();
    }

    void TearDown() override
    {
        LoggingDispatcherTest_StopCapture();
        setCallback(nullptr, nullptr);
    }

    static void setLevel(int level)
    {
        ASSERT_EQ(LoggingDispatcher_SetLevels(("quon.tavrik.lib=" + std::to_string(level)).c_str()), 0);
    }

    void nestOnce(uint32_t innerDma)
    {
        nested.dma = innerDma;
        setCallback(callBack, &nested);
        setAction(TEST_APPLET_CALLBACK, 0);
    }

    static inline quon::templates::patterns::LibraryInitController* use_ = nullptr;
    TestApplet_SetCallbackFn setCallback = nullptr;
    Zu_Struct_s record{};
    NestedCall nested{0};
};

TEST_F(ExportFrameTest, OuterCallWritesEnteringAndLeavingWithReturn)
{
    setAction(TEST_APPLET_RETURN, 5);
    EXPECT_EQ(Test_acquire(&record, 3), 5);
    EXPECT_EQ(captured(), (std::vector<Record>{{1, entering(3)}, {1, leaving(3, 5)}}));
}

TEST_F(ExportFrameTest, NestedCallOnSameHandleIsSilent)
{
    nestOnce(2);
    EXPECT_EQ(Test_acquire(&record, 1), 0);
    EXPECT_EQ(captured(), (std::vector<Record>{{1, entering(1)}, {1, leaving(1, 0)}}));
    // The nested call's failed check is silent too, but it is recorded.
    nestOnce(9);
    LoggingDispatcherTest_StartCapture();
    EXPECT_EQ(Test_acquire(&record, 1), 0);
    EXPECT_EQ(nested.result, ZU_ERR_INVALID_PORT);
    EXPECT_EQ(captured(), (std::vector<Record>{{1, entering(1)}, {1, leaving(1, 0)}}));
}

TEST_F(ExportFrameTest, NestedCallIsTracedWithLogRecursive)
{
    record.logRecursive = 1;
    nestOnce(2);
    EXPECT_EQ(Test_acquire(&record, 1), 0);
    EXPECT_EQ(captured(), (std::vector<Record>{{1, entering(1)},
                                               {1, entering(2)},
                                               {1, leaving(2, 0)},
                                               {1, leaving(1, 0)}}));
}

TEST_F(ExportFrameTest, SameCallAsFirstCallOnAnotherThreadIsTraced)
{
    // Muting is per thread: a call on another thread while a nested call is
    // muted here writes its records.
    std::vector<Record> otherRecords;
    auto onOtherThread = [](Zu_Struct_s* handle, void*) -> int32_t {
        std::thread other([handle] { Test_acquire(handle, 4); });
        other.join();
        setAction(TEST_APPLET_RETURN, 0);
        return Test_acquire(handle, 5);  // nested here: silent
    };
    setCallback(onOtherThread, nullptr);
    setAction(TEST_APPLET_CALLBACK, 0);
    EXPECT_EQ(Test_acquire(&record, 1), 0);
    auto records = captured();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.front(), (Record{1, entering(1)}));
    EXPECT_NE(records[1].text.find("dma-index=4|Entering Test_acquire"), std::string::npos);
    EXPECT_NE(records[2].text.find(",return=0,dma-index=4|Leaving Test_acquire"), std::string::npos);
    EXPECT_EQ(records.back(), (Record{1, leaving(1, 0)}));
}

TEST_F(ExportFrameTest, EachFailedCheckWritesOneErrorRecord)
{
    struct {
        Zu_Struct_s* handle;
        uint32_t dma;
        int32_t code;
        const char* message;
    } const checks[] = {
        {nullptr, 0, ZU_ERR_NOT_INITIALIZED, "Failed to start acquisition: Framegrabber is not initialized"},
        {&record, 8, ZU_ERR_INVALID_PORT, "Failed to start acquisition: Invalid DMA index"},
    };
    for (const auto& check : checks) {
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(Test_acquire(check.handle, check.dma), check.code);
        EXPECT_EQ(readLastError(check.handle), check.code);
        EXPECT_EQ(captured(), (std::vector<Record>{{1, entering(check.dma)},
                                                   {5, failure(check.dma, check.code, check.message)},
                                                   {1, leaving(check.dma, check.code)}}));
    }
    // Only errors enabled: the failure record alone.
    setLevel(5);
    LoggingDispatcherTest_StartCapture();
    Zu_Struct_s noEntries{};
    EXPECT_EQ(Test_acquire(&noEntries, 0), ZU_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(captured(),
              (std::vector<Record>{{5, failure(0, ZU_ERR_NOT_IMPLEMENTED, "Failed to start acquisition: Not implemented")}}));
}

// A slave's call whose remote call could not reach the master: its failure
// record names the cause after the error's text. The text of -2031 stays the
// table's, for this call and every later one on the thread; a call whose own
// remote call did not fail names no cause.
TEST_F(ExportFrameTest, AFailedMasterCallIsNamedOnlyInTheRecordOfItsCall)
{
    struct Row {
        const char* what;
        const char* masterFailure;  // why the remote call inside the entry failed; null: it was answered
        int32_t result;
        const char* message;
    };
    const Row rows[] = {
        {"the master cannot be reached", "Connection to master failed: Timed out while waiting for response",
         ZU_ERR_INTERNAL_2,
         "Failed to start acquisition: Internal error (Connection to master failed: Timed out while waiting for "
         "response)"},
        {"a later -2031 without a remote call", nullptr, ZU_ERR_INTERNAL_2, "Failed to start acquisition: Internal error"},
        {"another failure after the master's silence", "Connection to master failed: Unknown exception",
         ZU_ERR_TIMEOUT, "Failed to start acquisition: Timeout"},
    };
    setLevel(5);
    setAction(TEST_APPLET_CALLBACK, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setCallback(
            [](Zu_Struct_s*, void* context) -> int32_t {
                const Row& r = *static_cast<const Row*>(context);
                noteMasterCall(r.masterFailure);
                return r.result;
            },
            const_cast<Row*>(&row));
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(Test_acquire(&record, 1), row.result);
        EXPECT_EQ(captured(), (std::vector<Record>{{5, failure(1, row.result, row.message)}}));
        EXPECT_STREQ(describeError(ZU_ERR_INTERNAL_2), "Internal error");
    }
}

TEST_F(ExportFrameTest, OuterRecordsResumeAfterNestedCallReturns)
{
    // The nested call is muted; the outer call's own failure and leaving
    // records are written again afterwards.
    setAction(TEST_APPLET_CALLBACK, 0);
    auto failing = [](Zu_Struct_s* handle, void*) -> int32_t {
        setAction(TEST_APPLET_RETURN, 0);
        Test_acquire(handle, 2);
        return ZU_ERR_TIMEOUT;
    };
    setCallback(failing, nullptr);
    EXPECT_EQ(Test_acquire(&record, 1), ZU_ERR_TIMEOUT);
    EXPECT_EQ(captured(), (std::vector<Record>{{1, entering(1)},
                                               {5, failure(1, ZU_ERR_TIMEOUT, "Failed to start acquisition: Timeout")},
                                               {1, leaving(1, ZU_ERR_TIMEOUT)}}));
}

TEST_F(ExportFrameTest, OnlyTheScopeThatMutedUnmutes)
{
    // Outer call -> nested call (mutes) -> call nested two deep (already muted):
    // when the deepest ends, the middle call's failure is still silent.
    int depth = 0;
    auto recurse = [](Zu_Struct_s* handle, void* context) -> int32_t {
        int& level = *static_cast<int*>(context);
        ++level;
        if (level == 3)
            return ZU_ERR_TIMEOUT;
        int32_t r = Test_acquire(handle, static_cast<uint32_t>(level + 1));
        return level == 2 ? r : 0;
    };
    setCallback(recurse, &depth);
    setAction(TEST_APPLET_CALLBACK, 0);
    EXPECT_EQ(Test_acquire(&record, 1), 0);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(captured(), (std::vector<Record>{{1, entering(1)}, {1, leaving(1, 0)}}));
}

TEST_F(ExportFrameTest, AppletFaultIsReportedWithTheExceptionText)
{
    setAction(TEST_APPLET_NULL_POINTER, 0);
    EXPECT_EQ(Test_acquire(&record, 0), ZU_ERR_APPLET_EXCEPTION);
    auto records = captured();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1], (Record{5, failure(0, ZU_ERR_APPLET_EXCEPTION,
                                             "Failed to start acquisition: Access Violation exception in "
                                             "libtavrik_test_applet.so, function DLL_Zu_AcquireEx")}));
    // A success afterwards clears the last error.
    setAction(TEST_APPLET_RETURN, 0);
    EXPECT_EQ(Test_acquire(&record, 0), 0);
    EXPECT_EQ(readLastError(&record), 0);
}

TEST_F(ExportFrameTest, NullFromPointerEntryTakesTheRightError)
{
    ZuControl grabber;
    Zu_Struct_s* fg = &grabber.handle;
    setEntry(fg, EntrySlot::Zu_getImagePtrEx, dlsym(appletModule(), "Zu_getImagePtrEx"));
    setLevel(5);
    // A fault: null, -99, and the failure record ends with the exception text.
    setAction(TEST_APPLET_DIVIDE_BY_ZERO, 0);
    EXPECT_EQ(Test_imagePtr(fg, 1), nullptr);
    EXPECT_EQ(readLastError(fg), ZU_ERR_APPLET_EXCEPTION);
    EXPECT_EQ(captured(), (std::vector<Record>{{5, "thread-id=" + tid() + ",frame=1,error=-99|Failed to get image "
                                                    "pointer: Integer Division by Zero exception in "
                                                    "libtavrik_test_applet.so, function DLL_Zu_getImagePtrEx"}}));
    // Null without a fault while -99 still stands from before: the applet's
    // own error is taken (-2130 without its Zu_getLastErrorNumber entry).
    setAction(TEST_APPLET_RETURN, ZU_ERR_TIMEOUT);
    EXPECT_EQ(Test_imagePtr(fg, 2), nullptr);
    EXPECT_EQ(readLastError(fg), ZU_ERR_NOT_IMPLEMENTED);
    setEntry(fg, EntrySlot::Zu_getLastErrorNumber, dlsym(appletModule(), "Zu_getLastErrorNumber"));
    EXPECT_EQ(Test_imagePtr(fg, 2), nullptr);
    EXPECT_EQ(readLastError(fg), ZU_ERR_TIMEOUT);
    // Success clears the last error.
    setAction(TEST_APPLET_RETURN, 0);
    EXPECT_NE(Test_imagePtr(fg, 3), nullptr);
    EXPECT_EQ(readLastError(fg), 0);
}

TEST_F(ExportFrameTest, ExceptionStaysInsideAndTheFrameStillCloses)
{
    EXPECT_EQ(Test_acquire(&record, 7), ZU_ERR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(readLastError(&record), ZU_ERR_NOT_ENOUGH_MEMORY);
    auto records = captured();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (Record{1, entering(7)}));
    EXPECT_EQ(records[1], (Record{1, leaving(7, 0)}));
    EXPECT_EQ(records[2].level, 5);
    EXPECT_NE(records[2].text.find(",error=-2020|Exception in Test_acquire: "), std::string::npos);
    // The nesting depth is back at zero: the next call is traced as outermost.
    EXPECT_EQ(apiThreadState().depth, 0);
}

TEST_F(ExportFrameTest, EarlyEndWritesLeavingBeforeExiting)
{
    EXPECT_EQ(Test_free(&record), 0);
    const std::string prefix = "source-file=FrameTest.cpp,source-line=321,thread-id=" + tid();
    EXPECT_EQ(captured(), (std::vector<Record>{{1, prefix + "|Entering Test_free"},
                                               {1, prefix + ",return=0|Leaving Test_free"},
                                               {1, entering(6)},
                                               {1, leaving(6, 0)},
                                               {1, prefix + "|Exiting Test_free"}}));
}

TEST_F(ExportFrameTest, NothingIsWrittenWhenSilent)
{
    setLevel(7);
    EXPECT_EQ(Test_acquire(nullptr, 0), ZU_ERR_NOT_INITIALIZED);
    EXPECT_TRUE(captured().empty());
}

}  // namespace
