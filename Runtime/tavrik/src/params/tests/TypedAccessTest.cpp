// Typed and untyped parameter access: who answers (checks, property query,
// runtime-handled ids, the applet and its fallbacks), the value types, the
// refusals with their codes, and the ownership of handed-out texts.
#include "ParamsTestSupport.h"
#include "params/ParameterHooks.h"
#include "params/ScratchText.h"

#include <cstring>
#include <functional>
#include <malloc.h>

using namespace paramtest;
using namespace fakeapplet;

namespace {

// Selector bits that prop() joins to a parameter id, so the ordinary read calls also answer for a
// parameter's access, limits and step.
constexpr uint32_t ACCESS = ZU_PARAM_PROPERTY_ACCESS, MIN = ZU_PARAM_PROPERTY_MIN, MAX = ZU_PARAM_PROPERTY_MAX,
                   STEP = ZU_PARAM_PROPERTY_STEP;

// The bits are joined as unsigned because a selector may use the top bit, which int32_t cannot
// hold as a positive value. For instance 0x80000000 | 600 is 0x80000258, and the cast turns it
// into a negative id.
int32_t prop(uint32_t bits, int32_t id) { return static_cast<int32_t>(bits | static_cast<uint32_t>(id)); }

// Gives a double's bit pattern, so that doubles fit the same integer column as the other expected
// values: 1.5 becomes 0x3FF8000000000000. Copying the bytes avoids both a numeric conversion,
// which would give 1, and an aliasing violation.
uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// One typed read and its outcome. The code is expected both as the result and as the last error. A
// refusal has width 0, which makes the test demand that not a single byte was written.
struct ReadCase {
    const char* name;
    int32_t id;
    // The value type as the calls take it: 1 and 2 are the 32-bit integers, 3 and 4 the 64-bit
    // ones, 5 is double, 6 a text in the caller's buffer, 22 a handed-out text, and -1 the
    // parameter's native type.
    int32_t type;
    int32_t code;
    uint64_t expected;  // the bytes written (the low `width` bytes compared)
    int width;
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's name instead
// of a dump of the struct's bytes. It has to stay in the namespace of ReadCase to be found.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

// Parameter x value type: what the typed read returns and writes.
const ReadCase readCases[] = {
    {"AppletUint32AsUint32", Width, 2, 0, 640, 4},
    {"AppletUint32AsInt32", Width, 1, 0, 640, 4},
    {"AppletUint32AsInt64", Width, 3, 0, 640, 8},
    {"AppletUint32AsDoubleRefusedByApplet", Width, 5, ZU_ERR_INVALID_TYPE, 0, 0},
    {"TypeZeroRefused", Width, 0, ZU_ERR_INVALID_PARAMETER, 0, 0},
    {"NativeType", Width, -1, 0, 640, 4},
    {"AppletInt64", Offset, 3, 0, static_cast<uint64_t>(-5), 8},
    {"AppletUint64", Counter, 4, 0, 0x1122334455667788ull, 8},
    {"AppletUint64AsUint32", Counter, 2, 0, 0x55667788ull, 4},
    {"AppletDouble", Gain, 5, 0, bitsOf(1.5), 8},
    {"AppletInt32Negative", Shift, 1, 0, static_cast<uint32_t>(-3), 4},
    {"AppletEnumeration", Mode, 1, 0, 2, 4},
    {"UnknownIdGoesToApplet", 9999, 2, ZU_ERR_INVALID_PARAMETER, 0, 0},
    {"TypeZeroRefusedForRuntimeId", ZU_APC_STOP_TIMEOUT, 0, ZU_ERR_INVALID_PARAMETER, 0, 0},
    {"ApcTimeoutInt32", ZU_APC_STOP_TIMEOUT, 1, 0, 0, 4},
    {"ApcTimeoutUint64", ZU_APC_STOP_TIMEOUT, 4, 0, 0, 8},
    {"ApcTimeoutSize", ZU_APC_STOP_TIMEOUT, 7, 0, 0, 4},
    {"ApcTimeoutDoubleRefused", ZU_APC_STOP_TIMEOUT, 5, ZU_ERR_INVALID_PARAMETER, 0, 0},
    {"ApcTimeoutTextRefused", ZU_APC_STOP_TIMEOUT, 6, ZU_ERR_INVALID_PARAMETER, 0, 0},
    {"ApcTimeoutHandedTextRefused", ZU_APC_STOP_TIMEOUT, 22, ZU_ERR_INVALID_PARAMETER, 0, 0},
    {"StopTimeoutDefault", ZU_STOP_TIMEOUT, 2, 0, 2, 4},
    {"StopTimeoutSignExtended", ZU_STOP_TIMEOUT, 3, 0, 2, 8},
    {"DmaStartedIdle", ZU_DMA_STARTED, 2, 0, 0, 4},
    // Property ids: the access, the limits and the step of a parameter.
    {"AccessOfStopTimeout", prop(ACCESS, ZU_STOP_TIMEOUT), 1, 0, 3, 4},
    {"AccessAs64Bits", prop(ACCESS, ZU_STOP_TIMEOUT), 4, 0, 3, 8},
    {"AccessAsDoubleRefused", prop(ACCESS, ZU_STOP_TIMEOUT), 5, ZU_ERR_INVALID_VALUE, 0, 0},
    {"AccessNative", prop(ACCESS, ZU_CREATE_DUMP), -1, 0, 2, 4},
    {"MaxOfStopTimeout", prop(MAX, ZU_STOP_TIMEOUT), 2, 0, 4294967295u, 4},
    {"MinOfRevisionDouble", prop(MIN, ZU_REVNR), 5, 0, bitsOf(0.0), 8},
    {"StepOfRevisionNative", prop(STEP, ZU_REVNR), -1, 0, bitsOf(0.001), 8},
    {"MeaninglessPropertyBits", prop(0x20000000u, ZU_APC_STOP_TIMEOUT), 2, ZU_ERR_INVALID_VALUE, 0, 0},
    {"PropertyOfUnknownId", prop(ACCESS, 9999), 1, ZU_ERR_INVALID_PARAMETER, 0, 0},
    {"AppletMinimum", prop(MIN, Width), 2, 0, 16, 4},
    {"AppletStepNative", prop(STEP, Width), -1, 0, 16, 4},
    {"Int64Maximum", prop(MAX, Offset), 3, 0, 1000, 8},
    {"Int64MaximumIntoFourBytesRefused", prop(MAX, Offset), 2, ZU_ERR_INVALID_VALUE, 0, 0},
    {"DoubleStep", prop(STEP, Gain), 5, 0, bitsOf(0.25), 8},
    {"EnumerationMinimumIsFirstValue", prop(MIN, Mode), 1, 0, 1, 4},
    {"EnumerationMaximumIsLastValue", prop(MAX, Mode), 1, 0, 2, 4},
    {"TextHasNoMinimum", prop(MIN, Label), 2, ZU_ERR_INVALID_TYPE, 0, 0},
    {"FieldStepIsOne", prop(STEP, Lut), 2, 0, 1, 4},
    {"DoubleFieldHasNoMaximum", prop(MAX, ZU_KNEE_LUT), 5, ZU_ERR_INVALID_TYPE, 0, 0},
    {"CurrentFrameMaximum", prop(MAX, ZU_CURRENT_FRAME), 3, 0, 0x7FFFFFFFFFFFFFFFull, 8},
};

class TypedReadTest : public ParamsTest, public ::testing::WithParamInterface<ReadCase> {};

// Each row reads into a buffer larger than any value in the table, so a write that is too wide
// shows up as a changed byte instead of damaging the stack.
TEST_P(TypedReadTest, AnswersInTheCallersType)
{
    const ReadCase& c = GetParam();
    unsigned char value[16];
    std::memset(value, 0xAB, sizeof value);
    EXPECT_EQ(Zu_getParameterWithType(fg, c.id, value, 0, c.type), c.code);
    EXPECT_EQ(lastError(fg), c.code);
    if (c.code == 0) {
        // Has to start at zero, because only the low bytes are filled on this little-endian
        // layout. Counter holds 0x1122334455667788; read as type 2 it yields the bytes 88 77 66
        // 55, so got becomes 0x55667788 and the upper half stays 0.
        uint64_t got = 0;
        std::memcpy(&got, value, static_cast<size_t>(c.width));
        EXPECT_EQ(got, c.expected);
    }
    // Starts right behind the value: at byte 4 for a 32-bit read, at byte 8 for a 64-bit one.
    // After a refusal it starts at byte 0 and covers the whole buffer.
    for (size_t i = static_cast<size_t>(c.width); i < sizeof value; ++i)
        ASSERT_EQ(value[i], 0xAB) << "byte " << i << " written beyond the value";
}

// The row's name becomes part of the test's name, so names must be unique in the table and contain
// only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Params, TypedReadTest, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No type is passed here, so the variable behind the pointer has to match the parameter's own
// type: a double for Gain, 32 bits for the maximum of the stop timeout.
TEST_F(ParamsTest, UntypedReadTakesTheParametersOwnTypeAndPropertyIds)
{
    double gain = 0;
    EXPECT_EQ(Zu_getParameter(fg, Gain, &gain, 0), 0);
    EXPECT_EQ(gain, 1.5);
    uint32_t maximum = 0;
    EXPECT_EQ(Zu_getParameter(fg, prop(MAX, ZU_STOP_TIMEOUT), &maximum, 0), 0);
    EXPECT_EQ(maximum, 4294967295u);
    // Eight bytes wide, as type 3 writes a 64-bit value.
    int64_t frame = -1;  // runtime-handled, re-entered with type 3
    EXPECT_EQ(Zu_getParameter(fg, ZU_APC_STOP_TIMEOUT, &frame, 0), 0);
    EXPECT_EQ(Zu_getParameter(fg, Width, nullptr, 0), ZU_ERR_INVALID_PARAMETER);
    // Without a handle the code can still be queried afterwards, by asking for the last error of a
    // null handle.
    EXPECT_EQ(Zu_getParameter(nullptr, Width, &frame, 0), ZU_ERR_NOT_INITIALIZED);
    EXPECT_EQ(lastError(nullptr), ZU_ERR_NOT_INITIALIZED);
}

// One typed write and its outcome. Rows with code 0 are accepted writes; they share the table
// because the checks are the same.
struct WriteCase {
    const char* name;
    int32_t id;
    int32_t type;
    // Passed by address whatever the type is, so a 32-bit type sees only the low four bytes:
    // 0xFFFFFFFF with type 1 is -1, while 0x100000000 needs type 4 to be seen at all.
    uint64_t value;
    // The channel index given to the call. For the APC timeout, 8 is already refused as an invalid
    // port.
    uint32_t dma;
    int32_t code;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }

// The rows sit on the limits. The APC timeout takes -1 as 0xFFFFFFFF but refuses 0x100000000, one
// more than 32 bits hold. The stop timeout is signed, so 0x7FFFFFFF passes while 0x80000000 and -1
// do not. Width 10 lies below the applet's minimum of 16, and the applet's own code -6000 comes
// back unchanged.
const WriteCase writeCases[] = {
    {"ApcTimeoutMinusOneIsAllOnes", ZU_APC_STOP_TIMEOUT, 1, 0xFFFFFFFFu, 0, 0},
    {"ApcTimeoutAbove32BitsRefused", ZU_APC_STOP_TIMEOUT, 4, 0x100000000ull, 0, ZU_ERR_INVALID_PARAMETER},
    {"ApcTimeoutBadChannel", ZU_APC_STOP_TIMEOUT, 2, 5, 8, ZU_ERR_INVALID_PORT},
    {"ApcTimeoutDoubleRefused", ZU_APC_STOP_TIMEOUT, 5, 0, 0, ZU_ERR_INVALID_PARAMETER},
    {"StopTimeoutMinusOneRefused", ZU_STOP_TIMEOUT, 1, 0xFFFFFFFFu, 0, ZU_ERR_INVALID_PARAMETER},
    {"StopTimeoutAboveSignedRefused", ZU_STOP_TIMEOUT, 4, 0x80000000u, 0, ZU_ERR_INVALID_PARAMETER},
    {"StopTimeoutLargestAccepted", ZU_STOP_TIMEOUT, 4, 0x7FFFFFFFu, 1, 0},
    {"LoggingRefused", ZU_LOGGING, 2, 1, 0, ZU_ERR_NOT_IMPLEMENTED},
    {"LogFlushRefused", ZU_LOG_FLUSH, 2, 1, 0, ZU_ERR_NOT_IMPLEMENTED},
    {"LogConsoleRefused", ZU_LOG_CONSOLE, 1, 1, 0, ZU_ERR_NOT_IMPLEMENTED},
    {"DumpNeedsText", ZU_CREATE_DUMP, 2, 1, 0, ZU_ERR_INVALID_TYPE},
    {"AppletValueOutOfRange", Width, 2, 10, 0, -6000},
    {"AppletValueAccepted", Width, 2, 1024, 0, 0},
    {"AppletInt64", Offset, 3, 77, 0, 0},
    {"TypeZero", Width, 0, 1, 0, ZU_ERR_INVALID_PARAMETER},
    {"IdZero", 0, 2, 1, 0, ZU_ERR_INVALID_PARAMETER},
    {"PropertyIdRefused", prop(ACCESS, 600), 1, 1, 0, ZU_ERR_INVALID_PARAMETER},
};

class TypedWriteTest : public ParamsTest, public ::testing::WithParamInterface<WriteCase> {};

// An accepted row also expects a last error of 0, so success has to be recorded just as a refusal
// is.
TEST_P(TypedWriteTest, Refusals)
{
    const WriteCase& c = GetParam();
    EXPECT_EQ(Zu_setParameterWithType(fg, c.id, &c.value, c.dma, c.type), c.code);
    EXPECT_EQ(lastError(fg), c.code);
}

INSTANTIATE_TEST_SUITE_P(Params, TypedWriteTest, ::testing::ValuesIn(writeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, TimeoutsWrittenAreReadBackPerChannel)
{
    // Written as a signed 32-bit -1 and read back as unsigned 64 bits. The expected 4294967295
    // shows that the value is kept as 32 bits of ones and widened with zeros, not sign-extended.
    const int32_t minusOne = -1;
    ASSERT_EQ(Zu_setParameterWithType(fg, ZU_APC_STOP_TIMEOUT, &minusOne, 1, 1), 0);
    uint64_t apc = 0;
    ASSERT_EQ(Zu_getParameterWithType(fg, ZU_APC_STOP_TIMEOUT, &apc, 1, 4), 0);
    EXPECT_EQ(apc, 4294967295u);
    // Channel 0 was never written, so it must still give the default 0 and overwrite what apc
    // holds from channel 1.
    ASSERT_EQ(Zu_getParameterWithType(fg, ZU_APC_STOP_TIMEOUT, &apc, 0, 4), 0);
    EXPECT_EQ(apc, 0u) << "other channel unchanged";
    const int32_t stop = 250;
    ASSERT_EQ(Zu_setParameter(fg, ZU_STOP_TIMEOUT, &stop, 3), 0);
    int32_t read = 0;
    ASSERT_EQ(Zu_getParameter(fg, ZU_STOP_TIMEOUT, &read, 3), 0);
    EXPECT_EQ(read, 250);
    // Looks into the control block itself. A value that merely reads back could be kept elsewhere,
    // whereas this proves that the write arrived in the slot of channel 3.
    EXPECT_EQ(control_->channels[3].stopTimeout.load(), 250);
}

// The two directions part ways. The write is refused by the runtime with its own code, while the
// read is passed on and gets the code that the table above expects for the unknown id 9999.
TEST_F(ParamsTest, UntypedWriteOfLoggingSwitchIsRefusedButTheReadReachesTheApplet)
{
    const uint32_t on = 1;
    EXPECT_EQ(Zu_setParameter(fg, ZU_LOGGING, &on, 0), ZU_ERR_NOT_IMPLEMENTED);
    uint32_t value = 0;
    EXPECT_EQ(Zu_getParameter(fg, ZU_LOGGING, &value, 0), ZU_ERR_INVALID_PARAMETER) << "the applet's answer";
}

// A plain function can capture nothing, so what fakeDump was called with is kept in these
// variables for the test to inspect.
int32_t dumpCalls = 0;
std::string dumpFile;
int32_t fakeDump(const char* file)
{
    ++dumpCalls;
    // Copies the characters, so the later comparison does not depend on how long the caller's
    // pointer stays valid.
    dumpFile = file;
    return 0;
}

// The refusal has to be checked first, since it needs the state before a writer is installed. The
// typed call with type 6 and the untyped call both take the text pointer itself as the value.
TEST_F(ParamsTest, CrashDumpGoesToTheInstalledWriterWithTheFileName)
{
    const char* file = "dump.txt";
    EXPECT_EQ(Zu_setParameterWithType(fg, ZU_CREATE_DUMP, file, 0, 6), ZU_ERR_NOT_IMPLEMENTED) << "no writer yet";
    quon::runtime::installCrashDumpWriter(&fakeDump);
    EXPECT_EQ(Zu_setParameter(fg, ZU_CREATE_DUMP, file, 0), 0);
    EXPECT_EQ(dumpCalls, 1);
    EXPECT_EQ(dumpFile, file);
    // The writer is installed without a handle, so it would outlast this fixture and stay in place
    // for later tests. The checks above are EXPECT and not ASSERT, so this line is reached even
    // when one of them fails.
    quon::runtime::installCrashDumpWriter(nullptr);
}

// ---- Fallbacks when the applet lacks entries --------------------------------

TEST_F(ParamsTest, WithoutTypedEntriesReadsAndWritesFallBackToTheUntypedOnes)
{
    // Binds the applet again with its typed entries masked out. A type 2 access to Width is then
    // served by the untyped entry, while types 3 and 22 are answered with ZU_ERR_NOT_IMPLEMENTED.
    bind(*fg, All & ~Typed);
    uint32_t width = 0;
    EXPECT_EQ(Zu_getParameterWithType(fg, Width, &width, 0, 2), 0);
    EXPECT_EQ(width, 640u);
    int64_t offset = 0;
    EXPECT_EQ(Zu_getParameterWithType(fg, Offset, &offset, 0, 3), ZU_ERR_NOT_IMPLEMENTED);
    char* text = nullptr;
    EXPECT_EQ(Zu_getParameterWithType(fg, Label, &text, 0, 22), ZU_ERR_NOT_IMPLEMENTED);
    const uint32_t newWidth = 800;
    EXPECT_EQ(Zu_setParameterWithType(fg, Width, &newWidth, 0, 2), 0);
    // Asks the fake applet directly, which proves that the fallback delivered the value and did
    // not just report success.
    EXPECT_EQ(state().width, 800u);
    EXPECT_EQ(Zu_setParameterWithType(fg, Offset, &offset, 0, 3), ZU_ERR_NOT_IMPLEMENTED);
}

TEST_F(ParamsTest, WithoutAnyValueEntryEveryAppletIdIsNotImplemented)
{
    // With both kinds of value entry masked out there is nothing left to fall back to, so typed
    // and untyped calls give the same code in both directions.
    bind(*fg, All & ~Typed & ~Untyped);
    uint32_t value = 0;
    EXPECT_EQ(Zu_getParameterWithType(fg, Width, &value, 0, 2), ZU_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Zu_getParameter(fg, Width, &value, 0), ZU_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Zu_setParameter(fg, Width, &value, 0), ZU_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Zu_setParameterWithType(fg, Width, &value, 0, 2), ZU_ERR_NOT_IMPLEMENTED);
    // The runtime's own ids do not need the applet.
    EXPECT_EQ(Zu_getParameter(fg, ZU_APC_STOP_TIMEOUT, &value, 0), 0);
}

// ---- Texts -------------------------------------------------------------------

TEST_F(ParamsTest, TextIntoCallersBufferAndBack)
{
    char text[32] = {};
    // Type 6 copies the characters into the caller's array, so the caller must provide room for
    // the text and its terminator. Nothing is handed out and nothing needs freeing.
    ASSERT_EQ(Zu_getParameterWithType(fg, Label, text, 0, 6), 0);
    EXPECT_STREQ(text, "hello");
    ASSERT_EQ(Zu_setParameterWithType(fg, Label, "changed", 0, 6), 0);
    // The untyped read of a text parameter also fills the caller's buffer, so it takes the array
    // and not the address of a pointer.
    ASSERT_EQ(Zu_getParameter(fg, Label, text, 0), 0);
    EXPECT_STREQ(text, "changed");
}

TEST_F(ParamsTest, HandedOutTextOfAnAppletWithFreeEntryGoesBackToTheApplet)
{
    // Type 22 takes the address of a pointer and stores the text's address there. The caller then
    // has to give the text back through Zu_freeParameterStringWithType.
    char* text = nullptr;
    ASSERT_EQ(Zu_getParameterWithType(fg, Label, &text, 0, 22), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, Label, text, 0, 22), 0);
    // One call counted in the applet shows that the release was passed on to it.
    EXPECT_EQ(state().freeCalls, 1);
}

TEST_F(ParamsTest, RuntimeLendsABufferAndOwnsTheTextWhenTheAppletCannotFreeIt)
{
    // Without the applet's free entry the runtime has to provide the memory, and it must remember
    // which pointers it handed out so that it can release them later.
    bind(*fg, All & ~FreeString);
    char* text = nullptr;
    ASSERT_EQ(Zu_getParameterWithType(fg, Label, &text, 0, 22), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // "hello" needs 6 bytes, but malloc_usable_size reports the allocator's rounded block size, so
    // the check uses a generous bound instead of an exact size.
    EXPECT_LT(malloc_usable_size(text), 64u) << "shrunk to the text";
    // The refusal must leave the text alive and registered, because the next call releases the
    // same pointer with the right type.
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, Label, text, 0, 6), ZU_ERR_INVALID_PARAMETER) << "type 22 only";
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, Label, text, 0, 22), 0);
    EXPECT_EQ(state().freeCalls, 0);
    // Freed once: the same pointer again, and a text the runtime never handed
    // out, are refused instead of freed.
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, Label, text, 0, 22), ZU_ERR_INVALID_PARAMETER);
    // An address outside the heap: passing it on to free() would be undefined, so the refusal has
    // to come from comparing the pointer with those handed out.
    char notHeap[] = "stack";
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, Label, notHeap, 0, 22), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, Label, nullptr, 0, 22), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_freeParameterStringWithType(nullptr, Label, notHeap, 0, 22), ZU_ERR_NOT_INITIALIZED);
}

TEST_F(ParamsTest, TextFillingTheWholeLentBufferIsCutAndHandedOutWhole)
{
    bind(*fg, All & ~FreeString);
    // Tied to the runtime's constant, so the two boundary lengths below move along when the buffer
    // size changes.
    constexpr size_t lent = quon::runtime::ScratchText::preferredSize;
    state().longText.assign(lent - 1, 'x');  // reaches the last byte with its terminator
    captureFrom(4);
    char* text = nullptr;
    ASSERT_EQ(Zu_getParameterWithType(fg, LongText, &text, 0, 22), 0);
    EXPECT_EQ(std::strlen(text), lent - 1);
    EXPECT_GE(malloc_usable_size(text), lent) << "the whole buffer is handed out";
    // The warning starts one character before the buffer is full. A text of lent - 1 characters
    // plus its terminator takes all lent bytes, which can't be told from a text that was cut, so
    // lent - 2 is the longest length accepted silently.
    EXPECT_TRUE(anyRecordContains("The string parameter length exceeds " + std::to_string(lent - 2) +
                                      " bytes; This may lead to memory corruption!",
                                  4));
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, LongText, text, 0, 22), 0);

    state().longText.assign(lent - 2, 'y');  // one byte to spare: no warning, shrunk
    // Starts a new capture, because the check below must not find the warning of the first read.
    LoggingDispatcherTest_StartCapture();
    ASSERT_EQ(Zu_getParameterWithType(fg, LongText, &text, 0, 22), 0);
    EXPECT_EQ(std::strlen(text), lent - 2);
    EXPECT_FALSE(anyRecordContains("exceeds", 4));
    EXPECT_EQ(Zu_freeParameterStringWithType(fg, LongText, text, 0, 22), 0);
}

// Several arguments are wrong at once, so the answer tells which check comes first.
TEST_F(ParamsTest, ArgumentChecksComeInTheirOrder)
{
    uint32_t v = 0;
    EXPECT_EQ(Zu_getParameterWithType(nullptr, Width, &v, 0, 2), ZU_ERR_NOT_INITIALIZED);
    EXPECT_EQ(Zu_getParameterWithType(fg, Width, nullptr, 0, 0), ZU_ERR_INVALID_PARAMETER);
    // Everything is invalid here, yet the code is the one for the missing handle, so the handle is
    // checked before the type, the id and the value.
    EXPECT_EQ(Zu_setParameterWithType(nullptr, 0, nullptr, 0, 0), ZU_ERR_NOT_INITIALIZED);
    // The remaining refusals share one code, so only the recorded text can tell them apart.
    captureFrom(5);
    // The id and the value are invalid as well, but the record names the type, which is therefore
    // checked before them.
    EXPECT_EQ(Zu_setParameterWithType(fg, 0, nullptr, 0, 0), ZU_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(anyRecordContains("|Failed to set parameter with type: Type parameter is invalid", 5));
    EXPECT_EQ(Zu_setParameterWithType(fg, Width, nullptr, 0, 2), ZU_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(anyRecordContains("|Failed to set parameter with type: Value pointer parameter is invalid", 5));
    EXPECT_EQ(Zu_getParameterWithType(fg, ZU_APC_STOP_TIMEOUT, &v, 0, 5), ZU_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(anyRecordContains(
        "|Failed to get parameter with type: Invalid parameter type, failed to cast to parameter value", 5));
}

// Refusals of the value functions: the code as result and last error, one
// record with its text, and neither the caller's value nor the applet's
// parameter touched.
TEST_F(ParamsTest, RefusalsAreRecordedAndChangeNothing)
{
    // A recognisable pattern that none of the calls should replace; a stray write of zero or of
    // the width would show.
    uint32_t value = 0xA5A5A5A5u;
    // Differs from the applet's current width of 640, so a write that slipped through would be
    // noticed in the check of state().width.
    const uint32_t narrower = 320;
    const int32_t propertyOfTimeout = static_cast<int32_t>(0x80000000u | 600);  // a property of the timeout
    // std::function gives the different lambdas one common type. They capture by reference, so the
    // checks in the loop see the same value that the calls were given.
    const struct {
        const char* what;
        std::function<int32_t()> call;
        const char* text;
    } rows[] = {
        {"typed read of a runtime id with type 0",
         [&] { return Zu_getParameterWithType(fg, ZU_APC_STOP_TIMEOUT, &value, 0, 0); },
         "Failed to get parameter with type: Parameter type is invalid"},
        {"typed read of an applet id with type 0", [&] { return Zu_getParameterWithType(fg, Width, &value, 0, 0); },
         "Failed to get parameter with type: Parameter type is invalid"},
        {"typed write of a property id", [&] { return Zu_setParameterWithType(fg, propertyOfTimeout, &narrower, 0, 1); },
         "Failed to set parameter with type: Parameter id is invalid"},
        {"typed write of id 0", [&] { return Zu_setParameterWithType(fg, 0, &narrower, 0, 2); },
         "Failed to set parameter with type: Parameter id is invalid"},
        {"untyped write of id 0", [&] { return Zu_setParameter(fg, 0, &narrower, 0); },
         "Failed to set parameter: Parameter id is invalid"},
        {"untyped write without value", [&] { return Zu_setParameter(fg, Width, nullptr, 0); },
         "Failed to set parameter: Value pointer parameter is invalid"},
        {"untyped read without value", [&] { return Zu_getParameter(fg, Width, nullptr, 0); },
         "Failed to get parameter: Parameter value is invalid"},
    };
    for (const auto& row : rows) {
        // Starts afresh for each row, so the count below covers this row's call alone.
        captureFrom(5);
        EXPECT_EQ(row.call(), ZU_ERR_INVALID_PARAMETER) << row.what;
        EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PARAMETER) << row.what;
        const std::vector<std::string> records = capturedTexts(5);
        // Has to be an ASSERT: with no record, records[0] on the next line would be out of bounds.
        ASSERT_EQ(records.size(), 1u) << row.what;
        // Drops the record's prefix up to the first '|' and compares the rest exactly. Without a
        // '|', find() gives npos, adding 1 wraps to 0, and the whole record is compared.
        EXPECT_EQ(records[0].substr(records[0].find('|') + 1), row.text) << row.what;
        EXPECT_EQ(value, 0xA5A5A5A5u) << row.what;
        EXPECT_EQ(fakeapplet::state().width, 640u) << row.what;
    }
}

TEST_F(ParamsTest, NativeTypeReadLogsTheForwarding)
{
    // The forwarding is recorded at 1, lower than the refusals looked up at 5 and the length
    // warning at 4, so the capture has to begin there. Type -1 leaves the choice of type to the
    // untyped function, hence the forwarding.
    captureFrom(1);
    uint32_t v = 0;
    EXPECT_EQ(Zu_getParameterWithType(fg, Width, &v, 0, -1), 0);
    EXPECT_TRUE(anyRecordContains("|Forwarding to Zu_getParameter", 1));
}

}  // namespace
