// The applet's parameters through the runtime's exports on simulated board 0:
// the directory in index order, read-only and unknown ids, typed reads in
// every value type, the design's monitor values, and the direct register and
// design-parameter access behind their switches.
#include "AppletTestSupport.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <outside/quon_hw.h>
#include <quon_field_parameter.h>
#include <quon_parameter_info.h>
#include <quon_sim_modrun.h>
#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zarnex::testing;

namespace {

// Fills buffers before a read; bytes that still hold it afterwards were not written.
constexpr uint8_t guard = 0xA5;

// Every record of the applet's logger while the scope lives.
class AppletRecords {
public:
    AppletRecords()
    {
        // The levels are raised before the capture starts, so the first captured record already
        // falls under them.
        LoggingDispatcher_SetLevels("quon.wrapper.*=4");
        LoggingDispatcherTest_StartCapture();
    }
    ~AppletRecords() { LoggingDispatcherTest_ClearLevels(); }
    // Ends the capture and returns the texts, so it is called after the action under test; later
    // records are not collected. Records of other loggers are left out by comparing the first 13
    // characters, the length of "quon.wrapper.".
    std::vector<std::string> texts()
    {
        LoggingDispatcherTest_StopCapture();
        std::vector<std::string> out;
        LoggingCapturedRecord r{};
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
            if (LoggingDispatcherTest_GetCaptured(i, &r) == 0 && std::strncmp(r.loggerName, "quon.wrapper.", 13) == 0)
                out.push_back(r.text);
        return out;
    }
};

bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

// A grabber opened with the switches given as environment variables.
struct Applet {
    using Environment = std::vector<std::pair<const char*, const char*>>;
    Applet() : Applet(Environment{}) {}
    explicit Applet(const Environment& environment, const std::string& applet = "Zarnex_A1")
    {
        // The variables exist just while the grabber is opened. A switch therefore has to be read
        // during Zu_InitEx, and it does not carry over to the next Applet. A value the process had
        // under the same name is removed too.
        for (const auto& [name, value] : environment)
            ::setenv(name, value, 1);
        // The applet is given by name or, as the inspect.conf test does, by the path of a library.
        // A failed open leaves fg null for the test to check.
        fg = Zu_InitEx(applet.c_str(), 0, 0);
        for (const auto& entry : environment)
            ::unsetenv(entry.first);
    }
    ~Applet()
    {
        if (fg)
            Zu_FreeGrabber(fg);
    }
    Zu_Struct_s* fg = nullptr;
};

// The runtime's libraries are set up once for the suite, while the tests open their own grabbers.
// A grabber lives in the test's scope and is freed before the libraries are.
class AppletParameters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
};

TEST_F(AppletParameters, DirectoryInIndexOrder)
{
    Applet a;
    ASSERT_NE(a.fg, nullptr) << Zu_getLastErrorDescription(nullptr);
    ASSERT_EQ(Zu_getNrOfParameter(a.fg), 129);
    // Samples from the start, the middle and the end of the directory, pinning index, name and id
    // together; the loop further down checks that names and ids agree at the remaining places.
    const struct {
        int32_t index;
        const char* name;
        int32_t id;
    } rows[] = {
        {0, "ZU_TIMEOUT", 600},
        {3, "ZU_APPLET_ID", 24010},
        {35, "ZU_GENTL_INFO_IGNOREZUFORMAT", 910001},
        {55, "ZU_WIDTH", 100},
        {82, "ZU_TRIGGER_FRAMESPERSECOND", 90},
        {128, "ZU_MISSING_CAMERA_FRAME_RESPONSE_CLEAR", 300249},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const char* name = Zu_getParameterName(a.fg, row.index);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(Zu_getParameterId(a.fg, row.index), row.id);
        EXPECT_EQ(Zu_getParameterIdByName(a.fg, row.name), row.id);
    }
    // Every index names a parameter whose name leads back to its id.
    for (int32_t index = 0; index < 129; ++index) {
        const char* name = Zu_getParameterName(a.fg, index);
        ASSERT_NE(name, nullptr) << index;
        EXPECT_EQ(Zu_getParameterIdByName(a.fg, name), Zu_getParameterId(a.fg, index)) << name;
    }
    // One past the last index answers null, and an unknown name answers an error code in place of
    // an id.
    EXPECT_EQ(Zu_getParameterName(a.fg, 129), nullptr);
    EXPECT_EQ(Zu_getParameterIdByName(a.fg, "ZU_NO_SUCH_PARAMETER"), ZU_ERR_INVALID_PARAMETER);

    // Types and access from the description tree, through the property queries.
    const struct {
        int32_t id;
        int32_t type;
        uint32_t access;
    } described[] = {
        {100, ZU_PARAM_TYPE_UINT32_T, 7},  // ZU_WIDTH
        {200341, ZU_PARAM_TYPE_DOUBLE, 1},  // ZU_SYSTEMMONITOR_FPGA_TEMPERATURE
        {200454, ZU_PARAM_TYPE_UINT64_T, 1},  // ZU_SYSTEMMONITOR_FPGA_DNA_LOW
    };
    for (const auto& row : described) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(Zu_getParameterTypeById(a.fg, row.id, 0), row.type);
        uint32_t access = 0;
        // Setting the top bit of an id asks for the parameter's access word instead of its value:
        // id 100 becomes 0x80000064. The cast is needed because such an id is negative as int32_t.
        EXPECT_EQ(Zu_getParameterWithType(a.fg, static_cast<int32_t>(0x80000000u | uint32_t(row.id)), &access, 0,
                                          ZU_PARAM_TYPE_UINT32_T),
                  0);
        // Just the two lowest bits are compared: 7 counts as 3 here, and 1 stays 1.
        EXPECT_EQ(access & 3u, row.access & 3u);
    }
}

// The descriptions, asked by name through ZU_PARAM_DESCR (a string of the
// applet's, returned with Zu_freeParameterStringWithType).
TEST_F(AppletParameters, DescriptionsByName)
{
    Applet a;
    ASSERT_NE(a.fg, nullptr);
    // An empty description is answered as an empty text, while an unknown name still succeeds and
    // gives "-".
    const struct {
        const char* name;
        const char* description;
    } rows[] = {
        {"ZU_WIDTH", "Image width of the acquisition ROI independent of the camera ROI."},
        {"ZU_TRANSFER_LEN", ""},
        {"ZU_CXP_DEBUG_PORT", "IInternal Use Only"},
        {"ZU_NOT_A_PARAMETER", "-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The buffer serves both ways: it carries the name in, and afterwards its first bytes hold
        // a pointer to the description. That needs room for the longer of the two.
        char buffer[64] = {};
        std::strcpy(buffer, row.name);
        ASSERT_EQ(Zu_getParameterWithType(a.fg, 24114, buffer, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR), 0)
            << Zu_getLastErrorDescription(a.fg);
        char* text = nullptr;
        // Copied out because a char array need not be aligned for a pointer.
        std::memcpy(&text, buffer, sizeof text);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, row.description);
        // The string belongs to the applet, so it goes back with the same id and type it was
        // obtained with.
        EXPECT_EQ(Zu_freeParameterStringWithType(a.fg, 24114, text, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR), 0);
    }
    // Type 6: the description replaces the name in the caller's buffer; a
    // number's type cannot carry a text.
    char buffer[512] = "ZU_WIDTH";
    ASSERT_EQ(Zu_getParameterWithType(a.fg, 24114, buffer, 0, ZU_PARAM_TYPE_CHAR_PTR), 0);
    EXPECT_STREQ(buffer, rows[0].description);
    // The read above replaced the name with the description, so the name is written again.
    // Otherwise the next call could be refused for the wrong reason.
    std::strcpy(buffer, "ZU_WIDTH");
    EXPECT_EQ(Zu_getParameterWithType(a.fg, 24114, buffer, 0, ZU_PARAM_TYPE_INT32_T), ZU_ERR_INVALID_TYPE);
    char other[8] = {};
    // A pointer the applet did not hand out is refused, not freed.
    EXPECT_EQ(Zu_freeParameterStringWithType(a.fg, 24114, other, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR),
              ZU_ERR_INVALID_PARAMETER);
}

TEST_F(AppletParameters, ReadOnlyAndUnknownIdsAreRefused)
{
    Applet a;
    ASSERT_NE(a.fg, nullptr);
    // Read-only and unknown ids differ in both code and record: a known parameter is refused as
    // not available and logged by name, an unknown one as an invalid parameter and logged by
    // number. 1000000 + 0x21 is 1000033.
    const struct {
        int32_t id;
        int32_t code;
        const char* record;
    } rows[] = {
        {2000, ZU_ERR_NOT_AVAILABLE, "trying to set read-only SDK parameter 'ZU_CAMSTATUS' on process 0!"},
        {200341, ZU_ERR_NOT_AVAILABLE,
         "trying to set read-only SDK parameter 'ZU_SYSTEMMONITOR_FPGA_TEMPERATURE' on process 0!"},
        {24114, ZU_ERR_NOT_AVAILABLE, "trying to set read-only SDK parameter 'ZU_PARAM_DESCR' on process 0!"},
        {777, ZU_ERR_INVALID_PARAMETER, "trying to set unknown SDK parameter '777' on process 0!"},
        // Without direct access both ranges are parameters the applet does not have.
        {1000000 + 0x21, ZU_ERR_INVALID_PARAMETER, "trying to set unknown SDK parameter '1000033' on process 0!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // A new capture for each row, so a record from an earlier row cannot satisfy this one.
        AppletRecords records;
        uint32_t value = 1;
        EXPECT_EQ(Zu_setParameterWithType(a.fg, row.id, &value, 0, ZU_PARAM_TYPE_UINT32_T), row.code);
        EXPECT_EQ(Zu_getLastErrorNumber(a.fg), row.code);
        EXPECT_TRUE(anyContains(records.texts(), row.record));
    }
    uint32_t value = 0;
    EXPECT_EQ(Zu_getParameterWithType(a.fg, 777, &value, 0, ZU_PARAM_TYPE_UINT32_T), ZU_ERR_INVALID_PARAMETER);
    // An id in the range of the direct design parameters, which is read as unknown while their
    // switch is off.
    EXPECT_EQ(Zu_getParameterWithType(a.fg, 2000000 + 100010, &value, 0, ZU_PARAM_TYPE_UINT32_T),
              ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_getLastErrorNumber(a.fg), ZU_ERR_INVALID_PARAMETER);
}

// Reads in every value type: the value in the caller's width, or -2078 with
// nothing written beyond what the type holds.
TEST_F(AppletParameters, TypedReadsHonourTheCallersType)
{
    Applet a;
    ASSERT_NE(a.fg, nullptr);
    HapDesign* design = a.fg->hapHandle;
    // Has an exact binary form, so the result can be compared bit by bit.
    const double temperature = 61.25;
    ASSERT_EQ(QuonSimDesignUpdateParam(design, QuonSimDesignParamIndex(design, "Device1_Process0_BoardStatus_FpgaTemperature"),
                                       ZU_PARAM_TYPE_DOUBLE, &temperature), 0);
    // The bytes all differ, so a value that is cut or has its halves swapped does not pass. It
    // also lies below the 2^57 - 1 that the description gives as the maximum.
    const uint64_t dna = 0x0123456789ABCDEFull;
    ASSERT_EQ(QuonSimDesignUpdateParam(design, QuonSimDesignParamIndex(design, "Device1_Process0_BoardStatus_FpgaDNALow"),
                                       ZU_PARAM_TYPE_UINT64_T, &dna), 0);
    struct Row {
        const char* what;
        int32_t id;
        int32_t type;
        int32_t result;
        size_t bytes;  // written at the value
        uint64_t expected;  // the bytes written, little-endian (doubles: their bits)
    };
    // Gives the bit pattern of a double, so that numbers and doubles share the expected column:
    // 3.0 becomes 0x4008000000000000.
    auto bitsOf = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    // The version converts to each number type asked for but not to text. The temperature is given
    // as a double and refused as an int32, and the 64-bit DNA value is refused for a 4-byte target
    // instead of being cut.
    const Row rows[] = {
        {"version int32", 24020, ZU_PARAM_TYPE_INT32_T, 0, 4, 3},
        {"version uint32", 24020, ZU_PARAM_TYPE_UINT32_T, 0, 4, 3},
        {"version int64", 24020, ZU_PARAM_TYPE_INT64_T, 0, 8, 3},
        {"version double", 24020, ZU_PARAM_TYPE_DOUBLE, 0, 8, bitsOf(3.0)},
        {"revision uint64", 24030, ZU_PARAM_TYPE_UINT64_T, 0, 8, 2},
        {"version as text", 24020, ZU_PARAM_TYPE_CHAR_PTR, ZU_ERR_INVALID_TYPE, 0, 0},
        {"processes", 3070, ZU_PARAM_TYPE_UINT32_T, 0, 4, 1},
        {"temperature double", 200341, ZU_PARAM_TYPE_DOUBLE, 0, 8, bitsOf(temperature)},
        {"temperature int32", 200341, ZU_PARAM_TYPE_INT32_T, ZU_ERR_INVALID_TYPE, 0, 0},
        {"DNA uint64", 200454, ZU_PARAM_TYPE_UINT64_T, 0, 8, dna},
        {"DNA into 4 bytes", 200454, ZU_PARAM_TYPE_UINT32_T, ZU_ERR_INVALID_TYPE, 0, 0},
        {"payload size", 200377, ZU_PARAM_TYPE_UINT32_T, 0, 4, 256},
        {"payload size int64", 200377, ZU_PARAM_TYPE_INT64_T, 0, 8, 256},
        {"bit rate", 200463, ZU_PARAM_TYPE_FIELD_UINT32, ZU_ERR_INVALID_TYPE, 0, 0},
        {"DMA status", 24092, ZU_PARAM_TYPE_UINT32_T, 0, 4, 0},
        {"channel voltage", 200351, ZU_PARAM_TYPE_DOUBLE, 0, 8, bitsOf(24.0)},
        {"channel current", 200350, ZU_PARAM_TYPE_DOUBLE, 0, 8, bitsOf(0.18)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Twice the width of the widest type read here, which leaves guard bytes behind the value.
        uint8_t value[16];
        std::memset(value, guard, sizeof value);
        EXPECT_EQ(Zu_getParameterWithType(a.fg, row.id, value, 0, row.type), row.result);
        // The grabber is shared by the rows, so this also shows that a successful read resets the
        // error left by a refused one.
        EXPECT_EQ(Zu_getLastErrorNumber(a.fg), row.result);
        if (row.result == 0) {
            // Starts at zero, so a 4-byte result leaves the upper half clear and compares as a
            // plain number.
            uint64_t written = 0;
            std::memcpy(&written, value, row.bytes);
            EXPECT_EQ(written, row.expected);
        }
        // 64-bit types are cleared before the read; nothing goes beyond the type.
        const size_t cleared = row.type == ZU_PARAM_TYPE_INT64_T || row.type == ZU_PARAM_TYPE_UINT64_T ? 8 : 0;
        // Checks from the first byte the read may not touch. A 4-byte read starts at 4; a refused
        // int32 read starts at 0, so all 16 bytes have to be intact.
        for (size_t i = std::max(row.bytes, cleared); i < sizeof value; ++i)
            ASSERT_EQ(value[i], guard) << "byte " << i;
    }
}

// Channel current and voltage into a field record: one element at most, and
// only as many as the record's count has room for (the elements are a heap
// block of exactly count doubles, so that a write beyond it is caught).
TEST_F(AppletParameters, ChannelPowerIntoAFieldRecord)
{
    Applet a;
    ASSERT_NE(a.fg, nullptr);
    // Element type 5 is the one accepted for doubles. A count of 0 succeeds without writing, even
    // with no element block. An offset of 1, a count of 2, or a missing block with a count of 1 is
    // refused.
    const struct {
        const char* what;
        int32_t id;
        uint32_t elementType, offset, count;
        bool values;  // an element block of count doubles; else none
        int32_t result;
        double written;
    } rows[] = {
        {"current", 200350, 5, 0, 1, true, 0, 0.18},
        {"voltage", 200351, 5, 0, 1, true, 0, 24.0},
        {"count 0: room for nothing", 200350, 5, 0, 0, true, 0, 0},
        {"count 0 without elements", 200351, 5, 0, 0, false, 0, 0},
        {"beyond the first element", 200350, 5, 1, 1, true, ZU_ERR_INVALID_PARAMETER, 0},
        {"two elements", 200351, 5, 0, 2, true, ZU_ERR_INVALID_PARAMETER, 0},
        {"no elements", 200350, 5, 0, 1, false, ZU_ERR_INVALID_PARAMETER, 0},
        {"not doubles", 200350, 2, 0, 1, true, ZU_ERR_INVALID_TYPE, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto elements = std::make_unique<double[]>(row.count);
        // Marks the elements, so that a refused request can be seen to have left them alone.
        for (uint32_t i = 0; i < row.count; ++i)
            elements[i] = -1.0;
        FieldParameterAccess access{row.elementType, row.offset, row.count, row.values ? elements.get() : nullptr};
        EXPECT_EQ(Zu_getParameterWithType(a.fg, row.id, &access, 0, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS),
                  row.result);
        // With a count of 0 the block has no element to look at. Otherwise the first one holds the
        // value after success and still -1.0 after a refusal.
        if (row.count >= 1) {
            EXPECT_DOUBLE_EQ(elements[0], row.result == 0 ? row.written : -1.0);
        }
    }
}

TEST_F(AppletParameters, DmaIndexOtherThanZero)
{
    Applet a;
    ASSERT_NE(a.fg, nullptr);
    uint32_t value = 0;
    // The index is the fourth argument. The number of processes is answered whatever index is
    // given, here 5, while the applet version refuses it.
    EXPECT_EQ(Zu_getParameterWithType(a.fg, 3070, &value, 5, ZU_PARAM_TYPE_UINT32_T), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(Zu_getParameterWithType(a.fg, 24020, &value, 5, ZU_PARAM_TYPE_UINT32_T), ZU_ERR_INVALID_PARAMETER);
}

// Every path the applet resolves is one the design knows.
TEST_F(AppletParameters, EveryDesignPathResolves)
{
    // The capture has to start before the grabber is opened, because the paths are resolved during
    // opening. Being declared first, it also outlives the grabber.
    AppletRecords records;
    Applet a;
    ASSERT_NE(a.fg, nullptr);
    EXPECT_FALSE(anyContains(records.texts(), "cannot retrieve OM id"));
}

TEST_F(AppletParameters, DirectRegisterAccess)
{
    // An empty value, another number or a similar word leaves the switch off, so setting the
    // variable alone is not enough. The grabber is closed at the end of each pass before the next
    // one opens.
    for (const char* off : {"", "2", "enabled"}) {
        Applet plain(Applet::Environment{{"QUON_ENABLE_DRA", off}});
        ASSERT_NE(plain.fg, nullptr);
        EXPECT_EQ(Zu_getNrOfParameter(plain.fg), 129) << off;
    }
    Applet a(Applet::Environment{{"QUON_ENABLE_DRA", "Yes"}});
    ASSERT_NE(a.fg, nullptr);
    // The design's nine registers (six of its own, three of the CoaXPress
    // connector) follow the applet's own parameters.
    ASSERT_EQ(Zu_getNrOfParameter(a.fg), 129 + 9);
    EXPECT_STREQ(Zu_getParameterName(a.fg, 129), "DRA_PcieMaxPayloadSize");
    // A register's id is 1000000 plus its number, so register 0x10 has the id 1000016.
    EXPECT_EQ(Zu_getParameterId(a.fg, 129), 1000000 + 0x10);
    EXPECT_EQ(Zu_getParameterIdByName(a.fg, "DRA_Buffer0_Control"), 1000000 + 0x21);
    EXPECT_STREQ(Zu_getParameterName(a.fg, 134), "DRA_EventEnable_TriggerQueueFull");

    const int32_t control = 1000000 + 0x21;  // 32 bits
    const int32_t counter = 1000000 + 0x20;  // 64 bits
    uint32_t word = 0xCAFE1234u;
    ASSERT_EQ(Zu_setParameterWithType(a.fg, control, &word, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    uint64_t inFile = 0;
    // Reads the register past the applet, so the check does not rest on the applet's own read.
    ASSERT_EQ(quonHwReadRegister(a.fg->device, 0x21, &inFile), 0);
    EXPECT_EQ(inFile, 0xCAFE1234u);
    // A 32-bit register keeps only the low word of an 8-byte value.
    uint64_t wide = 0x1111222233334444ull;
    ASSERT_EQ(Zu_setParameterWithType(a.fg, control, &wide, 0, ZU_PARAM_TYPE_UINT64_T), 0);
    // Of 0x1111222233334444 the low word 0x33334444 remains.
    ASSERT_EQ(quonHwReadRegister(a.fg->device, 0x21, &inFile), 0);
    EXPECT_EQ(inFile, 0x33334444u);

    // Registers the description calls read-only (access 1) are not written:
    // the 64-bit counter keeps what the board put there.
    ASSERT_EQ(quonHwWriteRegister(a.fg->device, 0x20, 0x33334444u, 0x11112222u), 0);
    const uint64_t other = 0x5555666677778888ull;
    // The refused value differs from wide in every digit group, so even a write of one half would
    // show.
    EXPECT_EQ(Zu_setParameterWithType(a.fg, counter, &other, 0, ZU_PARAM_TYPE_UINT64_T), ZU_ERR_NOT_AVAILABLE);
    ASSERT_EQ(quonHwReadRegister(a.fg->device, 0x20, &inFile), 0);
    EXPECT_EQ(inFile, wide);
    const int32_t payloadSize = 1000000 + 0x10;
    // The content of this register is not known beforehand, so it is read before the refused write
    // and compared afterwards.
    ASSERT_EQ(quonHwReadRegister(a.fg->device, 0x10, &inFile), 0);
    EXPECT_EQ(Zu_setParameterWithType(a.fg, payloadSize, &word, 0, ZU_PARAM_TYPE_UINT32_T), ZU_ERR_NOT_AVAILABLE);
    uint64_t after = 0;
    ASSERT_EQ(quonHwReadRegister(a.fg->device, 0x10, &after), 0);
    EXPECT_EQ(after, inFile);
    // Eight bytes for the 64-bit register and four guard bytes behind them.
    uint8_t value[12];
    std::memset(value, guard, sizeof value);
    ASSERT_EQ(Zu_getParameterWithType(a.fg, counter, value, 0, ZU_PARAM_TYPE_UINT64_T), 0);
    uint64_t read = 0;
    std::memcpy(&read, value, sizeof read);
    EXPECT_EQ(read, wide);
    EXPECT_EQ(value[8], guard);
    // A 64-bit register does not go into four bytes.
    std::memset(value, guard, sizeof value);
    // Refused without writing a part of the value: the first byte still holds the guard.
    EXPECT_EQ(Zu_getParameterWithType(a.fg, counter, value, 0, ZU_PARAM_TYPE_UINT32_T), ZU_ERR_INVALID_TYPE);
    EXPECT_EQ(value[0], guard);
    std::memset(value, guard, sizeof value);
    ASSERT_EQ(Zu_getParameterWithType(a.fg, control, value, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    // A 32-bit register writes four bytes, so the fifth keeps the guard.
    EXPECT_EQ(value[4], guard);
    EXPECT_EQ(Zu_getParameterWithType(a.fg, control, value, 0, ZU_PARAM_TYPE_DOUBLE), ZU_ERR_INVALID_TYPE);

    // A register number the design does not have.
    EXPECT_EQ(Zu_getParameterWithType(a.fg, 1000000 + 0x500, value, 0, ZU_PARAM_TYPE_UINT32_T),
              ZU_ERR_INVALID_PARAMETER);
    // An unknown register is an invalid parameter for writing too, unlike the read-only ones,
    // which are not available.
    EXPECT_EQ(Zu_setParameterWithType(a.fg, 1000000 + 0x500, &word, 0, ZU_PARAM_TYPE_UINT32_T),
              ZU_ERR_INVALID_PARAMETER);
}

// The "DOMA_" parameter of a design path: its id from the description tree.
int32_t domaId(Zu_Struct_s* fg, const std::string& name)
{
    // Walks the tree with a stack of its own instead of recursion. The order of the visit has no
    // meaning, as the search is for one full name. The result is 0 when nothing matches, which the
    // callers catch by requiring an id above 2000000.
    std::vector<const ParameterInfoNode*> stack;
    for (const ParameterInfoNode* n = Zu_getParameterInfo(fg, 0); n; n = n->next)
        stack.push_back(n);
    while (!stack.empty()) {
        const ParameterInfoNode* n = stack.back();
        stack.pop_back();
        if (n->kind == ParameterInfoKind_Category) {
            for (int32_t i = 0; i < n->value.category.childCount; ++i)
                stack.push_back(n->value.category.children[i]);
        } else if (n->name && name == n->name) {
            return n->id;
        }
    }
    return 0;
}

TEST_F(AppletParameters, DirectDesignParameterAccess)
{
    constexpr const char* path = "Device1_Process0_CameraSimulator_Offset_Value";
    Applet a(Applet::Environment{{"QUON_ENABLE_DOMA", "On"}});
    ASSERT_NE(a.fg, nullptr);
    const int32_t count = Zu_getNrOfParameter(a.fg);
    // The exact number depends on the design, so the test just requires more than the applet's own
    // 129.
    ASSERT_GT(count, 129);
    // Names in path order; a DOMA_ name has no id by index or by name.
    const char* first = Zu_getParameterName(a.fg, 129);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first).rfind("DOMA_", 0), 0u);
    // Returned in place of an id, so an index from the directory is not enough to read such a
    // parameter.
    EXPECT_EQ(Zu_getParameterId(a.fg, 129), ZU_ERR_INVALID_PARAMETER);
    using IdByNameFn = int32_t (*)(Zu_Struct_s*, const char*);
    // Asks the applet's own function. The runtime's function of the same name answers differently,
    // as the next check shows.
    EXPECT_EQ(appletExport<IdByNameFn>("Zu_getParameterIdByName")(a.fg, first), ZU_ERR_INVALID_PARAMETER);
    // The runtime finds it in the description tree.
    EXPECT_EQ(Zu_getParameterIdByName(a.fg, first), domaId(a.fg, first));
    // Strictly ascending order also rules out duplicate names. The loop starts at 130 because it
    // compares with the name before.
    for (int32_t i = 130; i < count; ++i)
        EXPECT_LT(std::string(Zu_getParameterName(a.fg, i - 1)), std::string(Zu_getParameterName(a.fg, i)));

    const int32_t id = domaId(a.fg, std::string("DOMA_") + path);
    ASSERT_GT(id, 2000000);
    uint32_t offset = 77;
    ASSERT_EQ(Zu_setParameterWithType(a.fg, id, &offset, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    uint32_t read = 0;
    ASSERT_EQ(Zu_getParameterWithType(a.fg, id, &read, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    EXPECT_EQ(read, 77u);
    uint32_t inDesign = 0;
    // Looks the value up in the design itself, so a value merely remembered by the applet would
    // not pass.
    ASSERT_EQ(QuonSimDesignGetParamByName(a.fg->hapHandle, path, ZU_PARAM_TYPE_UINT32_T, &inDesign, sizeof inDesign), 0);
    EXPECT_EQ(inDesign, 77u);
    // The design's own limits still hold.
    offset = 256;
    // 256 is beyond the limit of this parameter. The code is left open, as long as it is negative.
    EXPECT_LT(Zu_setParameterWithType(a.fg, id, &offset, 0, ZU_PARAM_TYPE_UINT32_T), 0);

    // Without the switch the same id reaches nothing.
    Applet plain;
    ASSERT_NE(plain.fg, nullptr);
    EXPECT_EQ(Zu_getNrOfParameter(plain.fg), 129);
    EXPECT_EQ(Zu_getParameterWithType(plain.fg, id, &read, 0, ZU_PARAM_TYPE_UINT32_T), ZU_ERR_INVALID_PARAMETER);
}

// inspect.conf beside a copy of the library: the section named like the
// library chooses design parameters; true words only.
TEST_F(AppletParameters, InspectConfChoosesDesignParameters)
{
    // Declared before the grabber, so the grabber is closed first and the folder goes afterwards.
    quon::testing::TempDir root;
    const auto folder = root.path() / "dll" / "TB12-QL-1A";
    std::filesystem::create_directories(folder);
    // A copy in a folder of its own lets inspect.conf lie beside the library without touching the
    // installed one.
    std::filesystem::copy_file(installedApplet(), folder / "libZarnex_A1.so");
    std::filesystem::create_directories(root.path() / "lib");
    // The libraries are linked into a lib folder next to dll, under the names they have in the
    // SDK's lib folder.
    for (const char* lib : {"libmodrun.so", "libquon_hw.so", "libquon_hal.so", "libcommon-logging-dispatcher.so",
                            "libcommon-logging-quon.so"})
        std::filesystem::create_symlink(quon::testing::sdkDir() / "lib" / lib, root.path() / "lib" / lib);
    // Two of these lines take effect, the ones with ON and True. The values 0 and no leave a
    // parameter out, the unknown path is ignored, and the other two sections do not apply: section
    // names are compared with their case, so [zarnex_a1] is not [Zarnex_A1].
    root.write("dll/TB12-QL-1A/inspect.conf",
               "# chosen for inspection\n"
               "[Zarnex_A1]\n"
               "Device1_Process0_CameraSimulator_Offset_Value=ON\n"
               "Device1_Process0_Buffer_0_DRAM_FillLevel=True\n"
               "Device1_Process0_CameraSimulator_Y_Divisor=0\n"
               "Device1_Process0_CameraSimulator_Frame_Divisor=no\n"
               "Device1_Process0_No_Such_Parameter=on\n"
               "[zarnex_a1]\n"
               "Device1_Process0_CameraSimulator_EnableX_Enable_Value=1\n"
               "[Other]\n"
               "Device1_Process0_BoardStatus_FpgaTemperature=1\n");
    Applet a(Applet::Environment{}, (folder / "libZarnex_A1.so").string());
    ASSERT_NE(a.fg, nullptr) << Zu_getLastErrorDescription(nullptr);
    // The 129 own parameters and the two chosen ones.
    ASSERT_EQ(Zu_getNrOfParameter(a.fg), 131);
    // The chosen parameters come in path order, not in the order of the file, which names the
    // camera simulator first.
    EXPECT_STREQ(Zu_getParameterName(a.fg, 129), "DOMA_Device1_Process0_Buffer_0_DRAM_FillLevel");
    EXPECT_STREQ(Zu_getParameterName(a.fg, 130), "DOMA_Device1_Process0_CameraSimulator_Offset_Value");
    EXPECT_GT(domaId(a.fg, "DOMA_Device1_Process0_Buffer_0_DRAM_FillLevel"), 2000000);
}

TEST_F(AppletParameters, EventsOfTheDesign)
{
    Applet a;
    ASSERT_NE(a.fg, nullptr);
    // The masks are single bits, 1 and 2, and a mask leads back to its name. An unknown event
    // gives 0, which selects nothing.
    EXPECT_EQ(Zu_getEventMask(a.fg, "FrameStartCam0"), 1u);
    EXPECT_EQ(Zu_getEventMask(a.fg, "TriggerQueueFullCam0"), 2u);
    EXPECT_STREQ(Zu_getEventName(a.fg, 2), "TriggerQueueFullCam0");
    EXPECT_EQ(Zu_getEventMask(a.fg, "NoSuchEvent"), 0u);
}

}  // namespace
