// The parameter directory: positions, names, ids and types over the applet's
// entries, its tree and the runtime's table, and the text properties 0 to 15
// with their size protocol.
#include "ParamsTestSupport.h"

#include <cstring>
#include <functional>

using namespace paramtest;
using namespace fakeapplet;

namespace {

// Positions 0 to 8 index the fake applet's table, so 9 is the first one past its end. Each getter
// reports that in its own way: the error code as the id, 0 as the type and null as the name.
TEST_F(ParamsTest, PositionalDirectoryIsTheApplets)
{
    ASSERT_EQ(Zu_getNrOfParameter(fg), 9);
    EXPECT_EQ(Zu_getParameterId(fg, 0), Width);
    EXPECT_STREQ(Zu_getParameterName(fg, 2), "FAKE_GAIN");
    EXPECT_EQ(Zu_getParameterType(fg, 2), ZU_PARAM_TYPE_DOUBLE);
    EXPECT_EQ(Zu_getParameterType(fg, 7), ZU_PARAM_TYPE_FIELD_UINT32);
    EXPECT_EQ(Zu_getParameterId(fg, 9), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_getParameterType(fg, 9), 0);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_getParameterName(fg, 9), nullptr);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PARAMETER) << "the applet's own error";
}

// With the directory entries and the tree both unbound, a name that still comes back can only stem
// from the runtime's own table.
TEST_F(ParamsTest, WithoutDirectoryEntriesOnlyLookupsByIdWork)
{
    bind(*fg, All & ~Directory & ~Info);
    EXPECT_EQ(Zu_getNrOfParameter(fg), ZU_ERR_NOT_IMPLEMENTED);
    // A missing name entry gives an empty string, whereas a bound entry that refuses the position
    // gives null.
    const char* name = Zu_getParameterName(fg, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(lastError(fg), ZU_ERR_NOT_IMPLEMENTED);
    EXPECT_STREQ(Zu_getParameterNameById(fg, ZU_APC_STOP_TIMEOUT, 0), "ZU_APC_STOP_TIMEOUT");
    EXPECT_EQ(Zu_getParameterIdByName(fg, "ZU_STOP_TIMEOUT"), ZU_ERR_NOT_IMPLEMENTED) << "needs the name entry";
    // The null handle gets the empty string too; the index would crash on a null result.
    EXPECT_EQ(Zu_getParameterName(nullptr, 0)[0], '\0');
}

TEST_F(ParamsTest, IdByNameAsksTheAppletThenItsTreeThenTheRuntimeTable)
{
    EXPECT_EQ(Zu_getParameterIdByName(fg, "FAKE_MODE"), Mode);
    EXPECT_EQ(lastError(fg), Mode) << "the applet's result is recorded";
    // FAKE_TREE_ONLY is not in the applet's name table, so idByName fails first and the tree then
    // supplies the id. The call succeeds, yet the failure stays behind as the last error.
    EXPECT_EQ(Zu_getParameterIdByName(fg, "FAKE_TREE_ONLY"), TreeOnly);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PARAMETER) << "keeps the applet's failure code";
    EXPECT_EQ(Zu_getParameterIdByName(fg, "ZU_CREATE_DUMP"), ZU_CREATE_DUMP);
    EXPECT_EQ(Zu_getParameterIdByName(fg, "zu_create_dump"), ZU_ERR_INVALID_PARAMETER) << "case matters";
    // Image is a category node with id 0 in the fake tree; a match would return 0 instead of an
    // error.
    EXPECT_EQ(Zu_getParameterIdByName(fg, "Image"), ZU_ERR_INVALID_PARAMETER) << "categories never match";
    EXPECT_EQ(Zu_getParameterIdByName(fg, nullptr), ZU_ERR_INVALID_PARAMETER);
}

TEST_F(ParamsTest, NameAndTypeById)
{
    EXPECT_STREQ(Zu_getParameterNameById(fg, Offset, 0), "FAKE_OFFSET");
    // Duplicate sits in the tree twice: as FAKE_FIRST two categories deep, and as FAKE_SECOND in a
    // later root node. Getting FAKE_FIRST shows that the search descends into children before it
    // moves on to the next sibling.
    EXPECT_STREQ(Zu_getParameterNameById(fg, Duplicate, 1), "FAKE_FIRST");
    EXPECT_STREQ(Zu_getParameterNameById(fg, ZU_CURRENT_FRAME, 1), "ZU_CURRENT_FRAME");
    EXPECT_EQ(Zu_getParameterNameById(fg, 0, 0), nullptr);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PARAMETER);
    // Width is a known id, so this refusal can only come from channel 2. The unknown id below, on
    // a valid channel, gets ZU_ERR_INVALID_PARAMETER instead.
    EXPECT_EQ(Zu_getParameterNameById(fg, Width, 2), nullptr);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(Zu_getParameterNameById(fg, 424242, 0), nullptr);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PARAMETER);

    EXPECT_EQ(Zu_getParameterTypeById(fg, Counter, 0), ZU_PARAM_TYPE_UINT64_T);
    EXPECT_EQ(Zu_getParameterTypeById(fg, Label, 0), ZU_PARAM_TYPE_CHAR_PTR);
    // The fake applet does not describe ZU_KNEE_LUT, so its type comes from the runtime's table.
    EXPECT_EQ(Zu_getParameterTypeById(fg, ZU_KNEE_LUT, 0), ZU_PARAM_TYPE_FIELD_DOUBLE);
    EXPECT_EQ(Zu_getParameterTypeById(fg, 0, 0), 0);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_getParameterTypeById(fg, Width, 2), 0);
    EXPECT_EQ(lastError(fg), ZU_ERR_INVALID_PORT);
}

// The directory functions' own refusals: the code as the last error of the
// handle (of the thread without one) and one record with its text.
TEST_F(ParamsTest, DirectoryRefusalsAreRecordedWithTheirTexts)
{
    char buffer[16];
    // Reduces a pointer to a number so that pointer and integer calls can share the result column.
    const auto isNull = [](const void* pointer) { return pointer ? 0 : 1; };
    const struct {
        const char* what;
        // std::function takes lambdas with and without captures and widens their int32_t results
        // to int64_t.
        std::function<int64_t()> call;
        int64_t result;  // pointer results: 1 for null
        bool onHandle;
        int32_t code;
        const char* text;
    } rows[] = {
        {"count without handle", [] { return Zu_getNrOfParameter(nullptr); }, ZU_ERR_NOT_INITIALIZED, false,
         ZU_ERR_NOT_INITIALIZED, "Failed to get number of parameter: Framegrabber is not initialized"},
        {"id without handle", [] { return Zu_getParameterId(nullptr, 0); }, ZU_ERR_NOT_INITIALIZED, false,
         ZU_ERR_NOT_INITIALIZED, "Failed to get parameter id: Framegrabber is not initialized"},
        {"id by name without handle", [] { return Zu_getParameterIdByName(nullptr, "FAKE_MODE"); },
         ZU_ERR_NOT_INITIALIZED, false, ZU_ERR_NOT_INITIALIZED,
         "Failed to get parameter id by name: Framegrabber is not initialized"},
        {"id by null name", [&] { return Zu_getParameterIdByName(fg, nullptr); }, ZU_ERR_INVALID_PARAMETER, true,
         ZU_ERR_INVALID_PARAMETER, "Failed to get parameter id by name: name parameter is invalid"},
        {"name without handle", [&] { return int64_t{Zu_getParameterName(nullptr, 0)[0]}; }, 0, false,
         ZU_ERR_NOT_INITIALIZED, "Failed to get parameter name: Framegrabber is not initialized"},
        {"name by id without handle", [&] { return isNull(Zu_getParameterNameById(nullptr, Width, 0)); }, 1, false,
         ZU_ERR_NOT_INITIALIZED, "Failed to get parameter name: Framegrabber is not initialized"},
        {"name of id 0", [&] { return isNull(Zu_getParameterNameById(fg, 0, 0)); }, 1, true, ZU_ERR_INVALID_PARAMETER,
         "Failed to get parameter name: Parameter id is invalid"},
        {"name on a channel the grabber lacks", [&] { return isNull(Zu_getParameterNameById(fg, Width, 2)); }, 1,
         true, ZU_ERR_INVALID_PORT, "Failed to get parameter name: Invalid DMA index"},
        {"type without handle", [] { return Zu_getParameterType(nullptr, 0); }, 0, false, ZU_ERR_NOT_INITIALIZED,
         "Failed to get parameter type: Framegrabber is not initialized"},
        {"type by id without handle", [] { return Zu_getParameterTypeById(nullptr, Width, 0); }, 0, false,
         ZU_ERR_NOT_INITIALIZED, "Failed to get parameter type: Framegrabber is not initialized"},
        {"type of id 0", [&] { return Zu_getParameterTypeById(fg, 0, 0); }, 0, true, ZU_ERR_INVALID_PARAMETER,
         "Failed to get parameter type: Parameter id is invalid"},
        {"type on a channel the grabber lacks", [&] { return Zu_getParameterTypeById(fg, Width, 2); }, 0, true,
         ZU_ERR_INVALID_PORT, "Failed to get parameter type: Invalid DMA index"},
        {"property without handle",
         [&] {
             // The size is local to the call because the function may write through the pointer.
             int32_t size = sizeof buffer;
             return Zu_getParameterPropertyEx(nullptr, Width, 3, 0, buffer, &size);
         },
         ZU_ERR_NOT_INITIALIZED, false, ZU_ERR_NOT_INITIALIZED,
         "Failed to get parameter property: Framegrabber is not initialized"},
        {"property without length", [&] { return Zu_getParameterPropertyEx(fg, Width, 3, 0, buffer, nullptr); },
         ZU_ERR_INVALID_POINTER, true, ZU_ERR_INVALID_POINTER,
         "Failed to get parameter property: Buffer length parameter is invalid"},
    };
    for (const auto& row : rows) {
        // Capturing starts afresh for each row, so the count of one below covers this row's call
        // alone.
        captureFrom(5);
        EXPECT_EQ(row.call(), row.result) << row.what;
        EXPECT_EQ(lastError(row.onHandle ? fg : nullptr), row.code) << row.what;
        const std::vector<std::string> records = capturedTexts(5);
        ASSERT_EQ(records.size(), 1u) << row.what;
        // The message follows the first bar of a record. Without a bar, npos + 1 wraps to 0 and
        // the whole record is compared, which fails with a readable difference.
        EXPECT_EQ(records[0].substr(records[0].find('|') + 1), row.text) << row.what;
        // The comma in front and the bar behind pin the whole number, so a code that merely begins
        // with the same digits does not match.
        EXPECT_NE(records[0].find(",error=" + std::to_string(row.code) + "|"), std::string::npos) << records[0];
    }
}

// ---- Properties ----------------------------------------------------------------

struct PropertyCase {
    // Also becomes the suffix of the generated test name, so it must be unique and limited to
    // characters GoogleTest accepts there.
    const char* name;
    int32_t id;
    int32_t property;
    const char* text;  // null: not checked
    // What a size-only query reports, terminator included. It may exceed the text, as with 1077
    // for 1.500000, and it is 0 for fields.
    int32_t size;      // the needed size
    // Expected when the text itself is asked for. The size-only query returns 0 even where this is
    // an error, except for the unknown property 16.
    int32_t code;
};

// GoogleTest prints a failing row through this operator; without it the struct would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const PropertyCase& c) { return out << c.name; }

// The sizes follow the type, not the current value. 11 holds 4294967295 or a 0x number of eight
// digits, 12 holds -2147483648, and 21 holds 18446744073709551615 or -9223372036854775808, each
// with its terminator. Texts and names are the exception and report their own length plus one,
// such as 6 for hello.
const PropertyCase propertyCases[] = {
    {"ValueUint32", Width, 0, "640", 11, 0},
    {"ValueInt64", Offset, 0, "-5", 21, 0},
    {"ValueDouble", Gain, 0, "1.500000", 1077, 0},
    {"ValueText", Label, 0, "hello", 6, 0},
    {"ValueUint64", Counter, 0, "1234605616436508552", 21, 0},
    {"ValueEnumeration", Mode, 0, "2", 12, 0},
    {"ValueOfAPictureValue", ZU_TIMESTAMP, 0, "Zu_getParameterEx() required to get value", 11, ZU_ERR_INVALID_PARAMETER},
    {"ValueOfAField", Lut, 0, "Value not available with Zu_getParameterProperty()", 0, ZU_ERR_INVALID_TYPE},
    {"Type", Gain, 1, "5", 12, 0},
    {"TypeOfField", ZU_CCSEL, 1, "4098", 12, 0},
    {"DisplayName", ZU_STOP_TIMEOUT, 2, "Stop Timeout", 13, 0},
    {"Name", ZU_APC_STOP_TIMEOUT, 3, "ZU_APC_STOP_TIMEOUT", 20, 0},
    {"ValueLengthText", Label, 4, "6", 21, 0},
    {"ValueLengthDouble", ZU_REVNR, 4, "1077", 21, 0},
    {"AccessId", ZU_APC_STOP_TIMEOUT, 5, "0x80000259", 11, 0},
    {"MinimumId", ZU_APC_STOP_TIMEOUT, 6, "0xc0000259", 11, 0},
    {"MaximumId", ZU_APC_STOP_TIMEOUT, 7, "0x40000259", 11, 0},
    {"StepId", ZU_APC_STOP_TIMEOUT, 8, "0xe0000259", 11, 0},
    {"Access", ZU_CREATE_DUMP, 9, "0x2", 11, 0},
    {"MinimumUint32", ZU_CREATE_DUMP, 10, "1", 11, 0},
    {"MaximumUint32", ZU_STOP_TIMEOUT, 11, "4294967295", 11, 0},
    {"MaximumUint64", ZU_TIMESTAMP_LONG, 11, "18446744073709551615", 21, 0},
    {"MaximumInt64", ZU_CURRENT_FRAME, 11, "9223372036854775807", 21, 0},
    {"MinimumInt64", Offset, 10, "-1000", 21, 0},
    {"StepDouble", ZU_REVNR, 12, "0.001000", 1077, 0},
    {"MinimumInt32", Shift, 10, "-8", 12, 0},
    {"EnumerationMaximum", Mode, 11, "2", 12, 0},
    {"EnumerationStep", Mode, 12, "1", 12, 0},
    {"FieldStep", Lut, 12, "1", 0, 0},
    {"NoLimitsOfText", Label, 10, "Value not available with Zu_getParameterProperty()", 6, ZU_ERR_INVALID_TYPE},
    {"EnumerationListSize", Mode, 13, "18", 12, 0},
    {"ListSizeOfNoEnumeration", Width, 13, "0", 12, ZU_ERR_INVALID_TYPE},
    {"FieldSizeOfUint32Field", Lut, 15, "16", 12, 0},
    {"FieldSizeOfDoubleField", ZU_KNEE_LUT, 15, "0", 12, 0},
    {"FieldSizeOfNoField", Width, 15, "0", 12, ZU_ERR_INVALID_TYPE},
    {"UnknownProperty", Width, 16, "N/A", 0, ZU_ERR_INVALID_VALUE},
};

// Joins the common fixture with the table, so each row runs as a test of its own with a freshly
// set up handle.
class PropertyTest : public ParamsTest, public ::testing::WithParamInterface<PropertyCase> {};

// The size argument works both ways: it goes in as the buffer's capacity and comes back as the
// bytes needed. The row is checked with no buffer, with capacity 0, with an exact fit and with one
// byte too few.
TEST_P(PropertyTest, SizeProtocol)
{
    const PropertyCase& c = GetParam();
    // Only the size: a null buffer, then a buffer with size 0.
    int32_t size = 1000;
    // The size starts at 1000 so that a row expecting 0 also proves the size was written.
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, c.id, c.property, 0, nullptr, &size),
              c.property == 16 ? ZU_ERR_INVALID_VALUE : 0);
    EXPECT_EQ(size, c.size);
    char buffer[2048];
    std::memset(buffer, '#', sizeof buffer);
    size = 0;
    Zu_getParameterPropertyEx(fg, c.id, c.property, 0, buffer, &size);
    EXPECT_EQ(buffer[0], '#') << "size 0 receives nothing";

    // A buffer exactly as large as the text.
    const int32_t length = static_cast<int32_t>(std::strlen(c.text) + 1);
    // The exact fit is taken from the text and not from c.size: 1.500000 needs 9 bytes, although
    // the size query asks for 1077. A buffer smaller than the query's answer is therefore accepted
    // as long as the actual text fits.
    size = length;
    // Rows with an error code still deliver a text, such as N/A for the unknown property, so the
    // buffer is checked for them as well.
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, c.id, c.property, 0, buffer, &size), c.code);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(size, length);
    // The byte behind the terminator keeps its filler, so nothing was written past the stated
    // size.
    EXPECT_EQ(buffer[length], '#');
    EXPECT_EQ(lastError(fg), c.code);

    // One byte short: nothing copied, the size to provide comes back.
    std::memset(buffer, '#', sizeof buffer);
    // For N/A the capacity is 3 and 4 comes back. A short buffer adds no error of its own: the
    // code is the same as with enough room, so callers have to compare the sizes.
    size = length - 1;
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, c.id, c.property, 0, buffer, &size), c.code);
    EXPECT_EQ(size, length);
    EXPECT_EQ(buffer[0], '#');
}

// The row's name completes the test name, as in Params/PropertyTest.SizeProtocol/ValueUint32.
INSTANTIATE_TEST_SUITE_P(Params, PropertyTest, ::testing::ValuesIn(propertyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, EnumerationListIsBinary)
{
    // The list carries the enumeration's symbols A and BC, not its names Entry A and Entry BC. It
    // contains zero bytes, so it is compared with memcmp rather than as a string.
    const unsigned char expected[18] = {1, 0, 0, 0, 'A', 0, 2, 0, 0, 0, 'B', 'C', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    unsigned char list[32];
    // 0xEE does not occur in the expected list, so an untouched byte can be told from a written
    // one.
    std::memset(list, 0xEE, sizeof list);
    int32_t size = sizeof list;
    ASSERT_EQ(Zu_getParameterPropertyEx(fg, Mode, 14, 0, list, &size), 0);
    EXPECT_EQ(size, 18);
    EXPECT_EQ(std::memcmp(list, expected, sizeof expected), 0);
    EXPECT_EQ(list[18], 0xEE);

    // A short buffer is no error: nothing copied, the size to provide reported.
    std::memset(list, 0xEE, sizeof list);
    size = 17;
    captureFrom(5);
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, Mode, 14, 0, list, &size), 0);
    EXPECT_EQ(lastError(fg), 0);
    EXPECT_EQ(capturedTexts(), std::vector<std::string>{});
    EXPECT_EQ(size, 18) << "the full size";
    for (unsigned char byte : list)
        EXPECT_EQ(byte, 0xEE);

    size = sizeof list;
    // Width is no enumeration. Besides the error, the size becomes 0 and the first byte is
    // cleared, which shows here because the whole list still held 0xEE.
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, Width, 14, 0, list, &size), ZU_ERR_INVALID_TYPE);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(list[0], 0);
    // The same refusal without a buffer must skip that clearing, as there is no byte to write to.
    size = 0;
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, Width, 14, 0, nullptr, &size), ZU_ERR_INVALID_TYPE);
    EXPECT_EQ(size, 0);
}

// The fake applet copies all 6 bytes of hello without being told a size. They would fit into these
// 8 bytes and overwrite the filler, so an untouched buffer proves that the caller's memory was not
// passed to the applet directly.
TEST_F(ParamsTest, TextValueNeverRunsPastTheCallersBuffer)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    int32_t size = 3;  // "hello" needs 6
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, Label, 0, 0, buffer, &size), 0);
    EXPECT_EQ(size, 6);
    for (char c : buffer)
        EXPECT_EQ(c, '#');
}

TEST_F(ParamsTest, PropertyChecksAndLookups)
{
    char buffer[64];
    int32_t size = sizeof buffer;
    // The null handle, the missing size pointer and the unknown id each have their own code, so a
    // caller can tell them apart.
    EXPECT_EQ(Zu_getParameterPropertyEx(nullptr, Width, 3, 0, buffer, &size), ZU_ERR_NOT_INITIALIZED);
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, Width, 3, 0, buffer, nullptr), ZU_ERR_INVALID_POINTER);
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, 424242, 3, 0, buffer, &size), ZU_ERR_INVALID_PARAMETER);
    // A channel the applet does not describe still finds the runtime's parameters.
    size = sizeof buffer;
    // The name lookup by id refuses channel 2 with ZU_ERR_INVALID_PORT, while this call accepts
    // channel 7 for a runtime parameter.
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, ZU_STOP_TIMEOUT, 3, 7, buffer, &size), 0);
    EXPECT_STREQ(buffer, "ZU_STOP_TIMEOUT");
    // The previous call left the text's size here, so the capacity has to be restored before each
    // further call.
    size = sizeof buffer;
    EXPECT_EQ(Zu_getParameterProperty(fg, Width, 3, buffer, &size), 0);
    EXPECT_STREQ(buffer, "FAKE_WIDTH");
    // The value of a runtime parameter read as property 0.
    const uint32_t timeout = 77;
    // The fake applet's setter has no case for this id, so a result of 0 means that the runtime
    // took the value itself.
    ASSERT_EQ(Zu_setParameterWithType(fg, ZU_APC_STOP_TIMEOUT, &timeout, 0, 2), 0);
    size = sizeof buffer;
    EXPECT_EQ(Zu_getParameterProperty(fg, ZU_APC_STOP_TIMEOUT, 0, buffer, &size), 0);
    EXPECT_STREQ(buffer, "77");
}

// An applet does not tell how long a text is, so property 4 has to read it: 5000 characters plus
// the terminator give 5001. The second read uses exactly that size and must deliver the text
// uncut.
TEST_F(ParamsTest, LongTextValueLengthIsMeasured)
{
    state().longText.assign(5000, 'z');
    char buffer[32];
    int32_t size = sizeof buffer;
    ASSERT_EQ(Zu_getParameterPropertyEx(fg, LongText, 4, 0, buffer, &size), 0);
    EXPECT_STREQ(buffer, "5001");
    std::string text(5001, '#');
    size = static_cast<int32_t>(text.size());
    ASSERT_EQ(Zu_getParameterPropertyEx(fg, LongText, 0, 0, text.data(), &size), 0);
    EXPECT_EQ(std::strlen(text.c_str()), 5000u);
}

// A text the applet cannot read has no length: the size property and the
// value's size query report the read's failure instead of a size of 0.
TEST_F(ParamsTest, ATextThatCannotBeReadHasNoSize)
{
    // The tree stays bound, so Label is still found with its type; only the two ways to read its
    // value are gone.
    bind(*fg, All & ~Typed & ~Untyped);
    char buffer[32] = {};
    int32_t size = sizeof buffer;
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, Label, 4, 0, buffer, &size), ZU_ERR_NOT_IMPLEMENTED);
    EXPECT_STREQ(buffer, "");
    size = 0;
    // A size query for a field's value returns 0, but for a text the size depends on the read, so
    // its failure comes through.
    EXPECT_EQ(Zu_getParameterPropertyEx(fg, Label, 0, 0, nullptr, &size), ZU_ERR_NOT_IMPLEMENTED);
    // Readable again, the same queries answer.
    bind(*fg, All);
    size = sizeof buffer;
    ASSERT_EQ(Zu_getParameterPropertyEx(fg, Label, 4, 0, buffer, &size), 0);
    EXPECT_STREQ(buffer, "6");
}

}  // namespace
