// The argument texts of the parameter exports: the parameter piece with the
// name, the value piece in the parameter's type, and lookups that neither
// log nor change the caller's last error.
#include "ParamsTestSupport.h"
#include "api/ExportFrame.h"
#include "api/TraceArguments.h"

#include <cstring>
#include <memory>

using namespace paramtest;
using namespace fakeapplet;
using namespace quon::runtime;

namespace {

// Checks the argument text that the exports put before the bar of their Entering and Leaving
// records. The helpers that build the pieces are called directly; the other tests call an export
// while records are captured from level 1 and look for the joined text. Capturing has to start
// before the call and is restarted between calls, so that a match cannot come from an earlier one.
// The parameter name needs a lookup in the applet, and that lookup must stay invisible to the
// caller.
TEST(TraceParameterValue, ByType)
{
    const int32_t negative = -7;
    // The numbers are chosen so that a wrong type shows: read as int32 this one would print as
    // -294967296, and the two 64-bit values below do not fit into 32 bits.
    const uint32_t big = 4000000000u;
    const int64_t wide = -5000000000ll;
    const uint64_t huge = 18446744073709551615ull;
    const double d = 0.1;
    EXPECT_EQ(traceParameterValue(&negative, 1), ",value=-7");
    EXPECT_EQ(traceParameterValue(&big, 2), ",value=4000000000");
    EXPECT_EQ(traceParameterValue(&wide, 3), ",value=-5000000000");
    EXPECT_EQ(traceParameterValue(&huge, 4), ",value=18446744073709551615");
    EXPECT_EQ(traceParameterValue(&d, 5), ",value=0.1");
    EXPECT_EQ(traceParameterValue("text", 6), ",value=text");
    EXPECT_EQ(traceParameterValue(&big, 0x1002), ",value=" + tracePointer(&big)) << "other types: the pointer";
    // A null value drops the whole piece, including its ",value=" key.
    EXPECT_EQ(traceParameterValue(nullptr, 2), "");
}

TEST_F(ParamsTest, ParameterAndValuePiecesInTheTrace)
{
    openBoard(0);  // serial 6699, type 2897
    captureFrom(1);
    const uint32_t width = 1024;
    ASSERT_EQ(Zu_setParameterWithType(fg, Width, &width, 1, 2), 0);
    const auto texts = capturedTexts(1);
    // One record for entering and one for leaving; the name lookup in between must not add any.
    ASSERT_EQ(texts.size(), 2u);
    // Serial and board type are written in hexadecimal, 6699 as 0x1a2b and 2897 as 0xb51, while
    // the parameter id, value and channel are decimal.
    EXPECT_NE(texts[0].find(",board-serial=0x1a2b,board-type=0xb51,parameter-id=100,parameter-name=FAKE_WIDTH,"
                            "value=1024,dma-index=1|Entering Zu_setParameterWithType"),
              std::string::npos)
        << texts[0];
    EXPECT_NE(texts[1].find(",return=0,"), std::string::npos);
    EXPECT_NE(texts[1].find("|Leaving Zu_setParameterWithType"), std::string::npos);
}

TEST_F(ParamsTest, TypedReadTraceCarriesTypeAndName)
{
    captureFrom(1);
    char text[16];
    ASSERT_EQ(Zu_getParameterWithType(fg, Label, text, 0, 6), 0);
    // A read has no value piece on entry: the caller's buffer is only an output and is still unset
    // at this point.
    EXPECT_TRUE(anyRecordContains(",parameter-id=103,parameter-name=FAKE_LABEL,dma-index=0,type=6|Entering "
                                  "Zu_getParameterWithType",
                                  1));
    LoggingDispatcherTest_StartCapture();
    const double gain = 2.5;
    // The untyped call names no type, so the value is written in the parameter's own type, here
    // double.
    ASSERT_EQ(Zu_setParameter(fg, Gain, &gain, 0), 0);
    EXPECT_TRUE(anyRecordContains(",parameter-name=FAKE_GAIN,value=2.5,dma-index=0|Leaving Zu_setParameter", 1));
    LoggingDispatcherTest_StartCapture();
    ASSERT_EQ(Zu_setParameterWithType(fg, Label, "new label", 0, 6), 0);
    EXPECT_TRUE(anyRecordContains(",value=new label,dma-index=0|Entering", 1));
}

TEST_F(ParamsTest, UnknownIdAndNonPositiveIdsWriteNoNameAndNoValue)
{
    captureFrom(1);
    const uint32_t v = 1;
    // The value piece is missing although both a value and a type are given, because the id is
    // unknown.
    Zu_setParameterWithType(fg, 424242, &v, 0, 2);
    EXPECT_TRUE(anyRecordContains(",parameter-id=424242,dma-index=0|Entering", 1));
    LoggingDispatcherTest_StartCapture();
    uint32_t out = 0;
    // The access flag occupies the sign bit, so the id is 0x80000064, printed as -2147483648 + 100
    // = -2147483548. Such an id gets no name.
    Zu_getParameterWithType(fg, static_cast<int32_t>(ZU_PARAM_PROPERTY_ACCESS | Width), &out, 0, 2);
    EXPECT_TRUE(anyRecordContains(",parameter-id=-2147483548,dma-index=0,type=2|Entering", 1));
    EXPECT_FALSE(anyRecordContains("parameter-name"));
}

// The value is read by the type the caller gives, never by the parameter's:
// each value here is a heap block of exactly 4 bytes, so that a read beyond
// it is caught. A type of no plain value writes the pointer.
TEST_F(ParamsTest, CallerTypeDecidesHowMuchOfTheValueIsRead)
{
    const struct {
        int32_t id, type;
        bool pointer;  // the value piece is the pointer, not the value
    } table[] = {
        {Counter, ZU_PARAM_TYPE_UINT32_T, false},  // a 4-byte value for a 64-bit parameter
        {Counter, ZU_PARAM_TYPE_SIZE_T, true},
        {Counter, ZU_PARAM_TYPE_CHAR_PTR_PTR, true},
        {Counter, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS, true},
        {Label, ZU_PARAM_TYPE_SIZE_T, true},  // not a text: no terminator within the 4 bytes
        {Label, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS, true},
        {Gain, 0, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.type));
        auto value = std::make_unique<uint32_t>(0x37373737u);  // "7777" without an end
        // Restarted for each row, so that a piece recorded for an earlier row cannot match.
        captureFrom(1);
        // The return value is ignored, since only the entering record matters here. As uint32 the
        // four bytes 0x37 read 926365495.
        Zu_setParameterWithType(fg, c.id, value.get(), 0, c.type);
        const std::string piece = c.pointer ? ",value=" + tracePointer(value.get()) : ",value=926365495";
        EXPECT_TRUE(anyRecordContains(piece + ",dma-index=0|Entering", 1)) << piece;
    }
}

TEST_F(ParamsTest, LookupsKeepTheLastErrorAndWriteNoRecords)
{
    captureFrom(1);
    // The applet refuses a width of 1 with -6000, which gives the lookups below a last error they
    // could spoil.
    const uint32_t tooSmall = 1;
    EXPECT_EQ(Zu_setParameterWithType(fg, Width, &tooSmall, 0, 2), -6000);
    EXPECT_EQ(lastError(fg), -6000) << "the name lookup of the leaving record changed nothing";
    for (const std::string& text : capturedTexts())
        EXPECT_EQ(text.find("Zu_getParameterNameById"), std::string::npos) << text;
    EXPECT_TRUE(anyRecordContains(",error=-6000|Failed to set parameter: ", 5));
    EXPECT_EQ(traceParameter(fg, Width, 0), ",parameter-id=100,parameter-name=FAKE_WIDTH");
    // An id that is not positive, or a missing handle, leaves the id piece alone without a name.
    EXPECT_EQ(traceParameter(fg, 0, 0), ",parameter-id=0");
    EXPECT_EQ(traceParameter(nullptr, Width, 0), ",parameter-id=100");
    EXPECT_EQ(traceParameterWithValue(fg, Width, static_cast<uint32_t>(-1), &tooSmall), "");
    // Checked a second time because the direct calls above made lookups of their own.
    EXPECT_EQ(lastError(fg), -6000);
}

TEST_F(ParamsTest, FreedTextIsNotReadForTheLeavingRecord)
{
    // With the applet's free entry left out, the runtime has to take the text back itself, and the
    // call still succeeds.
    bind(*fg, All & ~FreeString);
    char* text = nullptr;
    ASSERT_EQ(Zu_getParameterWithType(fg, Label, &text, 0, 22), 0);
    captureFrom(1);
    ASSERT_EQ(Zu_freeParameterStringWithType(fg, Label, text, 0, 22), 0);
    const auto texts = capturedTexts(1);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(",value=hello,dma-index=0,type=22|Entering"), std::string::npos) << texts[0];
    // The text is already freed when this record is written, so its value piece must have been
    // built before the call; reading the pointer again would touch released memory.
    EXPECT_NE(texts[1].find(",value=hello,dma-index=0,type=22|Leaving"), std::string::npos) << texts[1];
}

}  // namespace
