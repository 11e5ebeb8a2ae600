// Shading exports forward to the applet's entries: arguments unchanged (a null
// shading object too), the entry's result as result and last error, a failure
// record for every non-zero result, -2001 without a handle, -2130 without an
// entry, -99 when the entry faults or throws. Records are captured by the
// logging dispatcher stand-in.
#include "CapturedRecords.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quon::runtime;

namespace {

// ---- The applet side: entries in this program that record what they got ----

enum class Action { Return, Throw, DivideByZero };

// Filled by the entries through note() and compared by the tests afterwards. A test that checks
// several calls in turn assigns Seen{} between them, because calls keeps counting.
struct Seen {
    int calls = 0;
    Zu_Struct_s* handle = nullptr;
    void* object = nullptr;
    // int32_t, uint32_t and float all convert to double exactly, so one vector holds the arguments
    // of every signature and can be compared with ==.
    std::vector<double> values;  // further arguments in order
};

// The entries are plain functions with the applet's signatures and have no room for a context, so
// a test steers them through these globals. They outlive a test; SetUp puts them back.
Action action = Action::Return;
int32_t code = 0;
void* objectToHand = nullptr;
int32_t appletLastError = 0;
Seen seen;

// Raises a real hardware fault, SIGFPE on x86, rather than a C++ exception. The volatile operands
// keep the compiler from working out or dropping the division, and no_sanitize keeps a sanitizer
// build from catching it first.
__attribute__((noinline, no_sanitize("undefined"))) int32_t divideByZero()
{
    volatile int32_t zero = 0;
    volatile int32_t one = 1;
    return one / zero;
}

// Ends an entry in the way the test chose. code matters only for Action::Return; the other two
// actions leave before it is read.
int32_t act()
{
    if (action == Action::Throw)
        throw std::runtime_error("shading entry failure");
    if (action == Action::DivideByZero)
        return divideByZero();
    return code;
}

// Entries call this before act(), so a call is recorded even when the entry then throws or faults.
// Everything but calls is overwritten, so an export that called its entry twice would show as
// calls == 2.
void note(Zu_Struct_s* handle, void* object, std::vector<double> values)
{
    ++seen.calls;
    seen.handle = handle;
    seen.object = object;
    seen.values = std::move(values);
}

int32_t objectEntry(Zu_Struct_s* h, void* o)
{
    note(h, o, {});
    return act();
}
int32_t floatEntry(Zu_Struct_s* h, void* o, int32_t x, int32_t c, float v)
{
    note(h, o, {double(x), double(c), double(v)});
    return act();
}
int32_t intEntry(Zu_Struct_s* h, void* o, int32_t x, int32_t c, int32_t on)
{
    note(h, o, {double(x), double(c), double(on)});
    return act();
}
int32_t lineEntry(Zu_Struct_s* h, void* o, int32_t line)
{
    note(h, o, {double(line)});
    return act();
}
// act() is called here only for its throw or its fault; its result is dropped. With Action::Return
// the entry therefore reports failure solely by handing out a null objectToHand, whatever code
// holds.
void* allocEntry(Zu_Struct_s* h, int32_t set, uint32_t dma)
{
    note(h, nullptr, {double(set), double(dma)});
    act();
    return objectToHand;
}
// Does not go through note(), so a query of the applet's error leaves the recorded shading call as
// it was.
int32_t lastErrorEntry(Zu_Struct_s*) { return appletLastError; }

// ---- The exports under test as one table -------------------------------------

void* const someObject = reinterpret_cast<void*>(0x5A5A1000);

// One row per export that returns a code. The cast to void* takes the entry's type away, so the
// compiler cannot check that entry has the signature its slot is called with; a new row must get
// that right by hand.
struct IntExport {
    const char* name;
    EntrySlot slot;
    void* entry;
    const char* prefix;
    // Kept per row because the wording differs: Shad_SetFixedPatternNoiseLine says "Feature not
    // implemented" and "Framegrabber not initialized", without the "is" of the others.
    const char* notImplemented;
    const char* notInitialized;
    // Passes on the handle and object it is given and fills in the further arguments itself. Those
    // literals must agree with expectedArguments: 17, -2, 1.25f in the call is {17, -2, 1.25}
    // there. The fractions used are exact in binary, so float and double compare equal.
    std::function<int32_t(Zu_Struct_s*, void*)> call;
    std::vector<double> expectedArguments;
};

const std::vector<IntExport>& intExports()
{
    static const std::vector<IntExport> table = {
        {"Zu_FreeShading", EntrySlot::Zu_FreeShading, (void*)&objectEntry,
         "Failed to release shading control object: ", "Feature is not implemented",
         "Framegrabber is not initialized", [](Zu_Struct_s* h, void* o) { return Zu_FreeShading(h, o); }, {}},
        {"Shad_GetAccess", EntrySlot::Shad_GetAccess, (void*)&objectEntry, "Failed to activate shading object: ",
         "Feature is not implemented", "Framegrabber is not initialized",
         [](Zu_Struct_s* h, void* o) { return Shad_GetAccess(h, o); }, {}},
        {"Shad_FreeAccess", EntrySlot::Shad_FreeAccess, (void*)&objectEntry, "Failed to deactivate shading object: ",
         "Feature is not implemented", "Framegrabber is not initialized",
         [](Zu_Struct_s* h, void* o) { return Shad_FreeAccess(h, o); }, {}},
        {"Shad_GetMaxLine", EntrySlot::Shad_GetMaxLine, (void*)&objectEntry,
         "Failed to query current line number for shading correction: ", "Feature is not implemented",
         "Framegrabber is not initialized", [](Zu_Struct_s* h, void* o) { return Shad_GetMaxLine(h, o); }, {}},
        {"Shad_SetSubValueLine", EntrySlot::Shad_SetSubValueLine, (void*)&floatEntry,
         "Failed to set subtractive correction value for shading correction: ", "Feature is not implemented",
         "Framegrabber is not initialized",
         [](Zu_Struct_s* h, void* o) { return Shad_SetSubValueLine(h, o, 17, -2, 1.25f); }, {17, -2, 1.25}},
        {"Shad_SetMultValueLine", EntrySlot::Shad_SetMultValueLine, (void*)&floatEntry,
         "Failed to set multiplicative correction value for shading correction: ", "Feature is not implemented",
         "Framegrabber is not initialized",
         [](Zu_Struct_s* h, void* o) { return Shad_SetMultValueLine(h, o, -1, 3, 0.5f); }, {-1, 3, 0.5}},
        {"Shad_SetFixedPatternNoiseLine", EntrySlot::Shad_SetFixedPatternNoiseLine, (void*)&intEntry,
         "Failed to set defective pixel interpolation value for shading correction: ", "Feature not implemented",
         "Framegrabber not initialized",
         [](Zu_Struct_s* h, void* o) { return Shad_SetFixedPatternNoiseLine(h, o, 4095, 1, 7); }, {4095, 1, 7}},
        {"Shad_WriteActLine", EntrySlot::Shad_WriteActLine, (void*)&lineEntry,
         "Failed to write shading correction values for given line: ", "Feature is not implemented",
         "Framegrabber is not initialized", [](Zu_Struct_s* h, void* o) { return Shad_WriteActLine(h, o, 1023); },
         {1023}},
    };
    return table;
}

std::vector<std::string> errorRecords() { return quon::testing::capturedLibraryFailures(); }
using quon::testing::messageOf;

// googletest builds a new fixture for each test, so grabber starts without the entries an earlier
// test bound. A test that leaves out bindAll() therefore stands for an applet without shading.
class ShadingExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        action = Action::Return;
        code = 0;
        objectToHand = nullptr;
        appletLastError = 0;
        seen = Seen{};
        // A failed ASSERT here leaves SetUp and googletest skips the test body, but TearDown still
        // runs.
        ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
        LoggingDispatcherTest_StartCapture();
    }
    void TearDown() override { LoggingDispatcherTest_StopCapture(); }

    void bindAll()
    {
        for (const IntExport& e : intExports())
            setEntry(&grabber.handle, e.slot, e.entry);
        setEntry(&grabber.handle, EntrySlot::Zu_AllocShading, (void*)&allocEntry);
    }

    ZuControl grabber;
    Zu_Struct_s* handle = &grabber.handle;
};

// The entries are bound although the handle is null: only then does seen.calls == 0 at the end
// show that the exports stopped by themselves. seen is not reset in the loop, so that one check
// covers every row and Zu_AllocShading.
TEST_F(ShadingExportsTest, NullHandleFailsWithoutCallingTheApplet)
{
    bindAll();
    for (const IntExport& e : intExports()) {
        SCOPED_TRACE(e.name);
        // Capture starts afresh for each row; the count of exactly one record below relies on the
        // records of earlier rows being gone.
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(e.call(nullptr, someObject), -2001);
        EXPECT_EQ(Zu_getLastErrorNumber(nullptr), -2001);
        const auto records = errorRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(messageOf(records[0]), std::string(e.prefix) + e.notInitialized);
    }
    EXPECT_EQ(Zu_AllocShading(nullptr, 1, 0), nullptr);
    EXPECT_EQ(Zu_getLastErrorNumber(nullptr), -2001);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(ShadingExportsTest, AppletWithoutShadingGivesNotImplemented)
{
    for (const IntExport& e : intExports()) {
        SCOPED_TRACE(e.name);
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(e.call(handle, someObject), -2130);
        EXPECT_EQ(Zu_getLastErrorNumber(handle), -2130);
        const auto records = errorRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(messageOf(records[0]), std::string(e.prefix) + e.notImplemented);
    }
    LoggingDispatcherTest_StartCapture();
    EXPECT_EQ(Zu_AllocShading(handle, 0, 0), nullptr);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), -2130);
    ASSERT_EQ(errorRecords().size(), 1u);
    EXPECT_EQ(messageOf(errorRecords()[0]), "Failed to allocate shading object: Feature is not implemented");
}

TEST_F(ShadingExportsTest, ArgumentsAndNullObjectReachTheEntryUnchanged)
{
    bindAll();
    for (void* object : {someObject, static_cast<void*>(nullptr)})
        for (const IntExport& e : intExports()) {
            SCOPED_TRACE(e.name);
            seen = Seen{};
            EXPECT_EQ(e.call(handle, object), 0);
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(seen.handle, handle);
            EXPECT_EQ(seen.object, object);
            EXPECT_EQ(seen.values, e.expectedArguments);
            EXPECT_EQ(Zu_getLastErrorNumber(handle), 0);
        }
    // Capture has run since SetUp without a restart, so this covers all 16 calls, eight rows with
    // two objects each.
    EXPECT_TRUE(errorRecords().empty());
}

TEST_F(ShadingExportsTest, EveryNonZeroResultIsPassedOnAndReported)
{
    bindAll();
    struct Case {
        Action action;
        int32_t code;
        int32_t expected;
        // Null where only the prefix of the message is checked and not the text after it.
        const char* description;
    };
    const Case cases[] = {
        {Action::Return, 3, 3, "Unknown error"},  // positive results are failures too
        {Action::Return, -7070, -7070, "Write line shading timeout"},
        {Action::Throw, 0, -99, nullptr},
        {Action::DivideByZero, 0, -99, nullptr},
    };
    for (const Case& c : cases)
        for (const IntExport& e : intExports()) {
            SCOPED_TRACE(std::string(e.name) + " code " + std::to_string(c.code));
            action = c.action;
            code = c.code;
            appletLastError = -5;  // never taken over
            LoggingDispatcherTest_StartCapture();
            EXPECT_EQ(e.call(handle, someObject), c.expected);
            EXPECT_EQ(Zu_getLastErrorNumber(handle), c.expected);
            const auto records = errorRecords();
            ASSERT_EQ(records.size(), 1u);
            const std::string message = messageOf(records[0]);
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the prefix.
            EXPECT_EQ(message.rfind(e.prefix, 0), 0u) << message;
            if (c.description) {
                EXPECT_EQ(message, std::string(e.prefix) + c.description);
            }
            // The closing "|" ends the number: for 3 the search is for ",error=3|", which a record
            // with error=31 does not contain.
            EXPECT_NE(records[0].find(",error=" + std::to_string(c.expected) + "|"), std::string::npos);
        }
}

TEST_F(ShadingExportsTest, AllocShadingHandsOutTheAppletsObject)
{
    bindAll();
    objectToHand = someObject;
    EXPECT_EQ(Zu_AllocShading(handle, -3, 7), someObject);
    EXPECT_EQ(seen.values, (std::vector<double>{-3, 7}));
    EXPECT_EQ(Zu_getLastErrorNumber(handle), 0);
    EXPECT_TRUE(errorRecords().empty());
}

// objectToHand stays null from SetUp, so the Return rows fail by handing out no object.
TEST_F(ShadingExportsTest, AllocShadingFailureTakesTheAppletsErrorOrMinus99)
{
    bindAll();
    struct Case {
        Action action;
        bool errorEntry;
        int32_t expected;
    };
    const Case cases[] = {
        {Action::Return, true, -7070},        // the applet's own last error
        {Action::Return, false, -2130},       // no error entry
        {Action::Throw, true, -99},           // the guard's code stands
        {Action::DivideByZero, true, -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        action = c.action;
        // Set for every row, so that in the rows that throw or fault a wrongly adopted applet
        // error would show as -7070 instead of -99.
        appletLastError = -7070;
        // bindAll() does not touch this slot, so each row sets or clears it. Without the null, the
        // second row would keep the first row's entry and get -7070 where it expects -2130.
        setEntry(handle, EntrySlot::Zu_getLastErrorNumber, c.errorEntry ? (void*)&lastErrorEntry : nullptr);
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(Zu_AllocShading(handle, 1, 0), nullptr);
        EXPECT_EQ(Zu_getLastErrorNumber(handle), c.expected);
        const auto records = errorRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(messageOf(records[0]).rfind("Failed to allocate shading object: ", 0), 0u);
    }
}

}  // namespace
