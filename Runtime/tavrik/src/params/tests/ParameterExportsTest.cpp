// The parameter exports of the installed runtime on a grabber opened on the
// simulated board with a design: the design's parameters by name and id,
// typed values, texts handed out and returned, the description tree and the
// properties, and the runtime's own parameters next to them.
#include "OpenGrabber.h"

#include <tavrik5.h>
#include <quon_parameter_info.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs the public parameter exports from end to end on a real design instead of the fake applet.
// Each test gets its own fixture object and with it its own opened grabber; if opening failed, the
// assertion in SetUp keeps the test body from running. Tests first turn a parameter's path into
// its id, then use that id for typed, untyped and property access. The ids are looked up rather
// than written down, so the tests depend on the design's names and not on its numbering.
class ParameterExports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(grabber) << grabber.failure(); }
    Zu_Struct_s* fg() { return grabber.get(); }
    int32_t id(const char* path)
    {
        const int32_t found = Zu_getParameterIdByName(fg(), path);
        // An expectation instead of an assertion, because GoogleTest's fatal assertions work only
        // in functions returning void. After an unknown path the test goes on with the id it got.
        EXPECT_GT(found, 0) << path;
        return found;
    }
    quon::testing::OpenGrabber grabber;
};

TEST_F(ParameterExports, DesignParametersByNameAndType)
{
    const int32_t width = id("Device1_Process0_Buffer_0_XLength");
    EXPECT_STREQ(Zu_getParameterNameById(fg(), width, 0), "Device1_Process0_Buffer_0_XLength");
    EXPECT_EQ(Zu_getParameterTypeById(fg(), width, 0), ZU_PARAM_TYPE_UINT32_T);
    uint32_t value = 0;
    ASSERT_EQ(Zu_getParameterWithType(fg(), width, &value, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    EXPECT_EQ(value, 640u);
    const uint32_t wider = 800;
    ASSERT_EQ(Zu_setParameterWithType(fg(), width, &wider, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    ASSERT_EQ(Zu_getParameterWithType(fg(), width, &value, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    EXPECT_EQ(value, 800u);
    uint32_t maximum = 0;
    // Or-ing the property flag into the id reads the parameter's maximum through the ordinary
    // typed call. The literal 2 is the uint32 type.
    ASSERT_EQ(Zu_getParameterWithType(fg(), static_cast<int32_t>(ZU_PARAM_PROPERTY_MAX | width), &maximum, 0, 2), 0);
    EXPECT_EQ(maximum, 16384u);

    const int32_t temperature = id("Device1_Process0_Statistics_Temperature");
    double celsius = 0;
    ASSERT_EQ(Zu_getParameterWithType(fg(), temperature, &celsius, 0, ZU_PARAM_TYPE_DOUBLE), 0);
    // An exact comparison is sound here because 45.5 has an exact binary representation.
    EXPECT_EQ(celsius, 45.5);
    EXPECT_LE(Zu_getParameterIdByName(fg(), "Device1_Process0_NoSuchParameter"), 0);
}

TEST_F(ParameterExports, TextsIntoABufferAndHandedOut)
{
    const int32_t label = id("Device1_Process0_Statistics_Label");
    // The call is given no buffer length, so the caller must provide enough room; "quad" needs 5
    // bytes with its terminator.
    char text[16] = {};
    ASSERT_EQ(Zu_getParameterWithType(fg(), label, text, 0, ZU_PARAM_TYPE_CHAR_PTR), 0);
    EXPECT_STREQ(text, "quad");
    // This type takes the address of a pointer, which the call sets to a text. The text has to go
    // back through the free export with the same id, channel and type.
    char* handed = nullptr;
    ASSERT_EQ(Zu_getParameterWithType(fg(), label, &handed, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR), 0);
    ASSERT_NE(handed, nullptr);
    EXPECT_STREQ(handed, "quad");
    EXPECT_EQ(Zu_freeParameterStringWithType(fg(), label, handed, 0, ZU_PARAM_TYPE_CHAR_PTR_PTR), 0);
}

// Untyped access, the typed form with the parameter's own type, and the
// properties that read a text's length all go to the design in its own type.
TEST_F(ParameterExports, DesignValuesInTheirOwnType)
{
    const int32_t width = id("Device1_Process0_Buffer_0_XLength");
    const uint32_t wider = 1024;
    ASSERT_EQ(Zu_setParameter(fg(), width, &wider, 0), 0) << Zu_getLastErrorDescription(fg());
    uint32_t value = 0;
    ASSERT_EQ(Zu_getParameter(fg(), width, &value, 0), 0) << Zu_getLastErrorDescription(fg());
    EXPECT_EQ(value, 1024u);
    // Cleared so that the 1024 of the previous read cannot pass for the result of this one.
    value = 0;
    ASSERT_EQ(Zu_getParameterWithType(fg(), width, &value, 0, ZU_PARAM_TYPE_NATIVE), 0);
    EXPECT_EQ(value, 1024u);

    const int32_t label = id("Device1_Process0_Statistics_Label");
    char text[64] = {};
    ASSERT_EQ(Zu_getParameter(fg(), label, text, 0), 0) << Zu_getLastErrorDescription(fg());
    EXPECT_STREQ(text, "quad");
    struct Row {
        int32_t property;
        const char* expected;
    };
    // Property 0 is the value as text. Property 4 is the size that text needs, itself written as
    // text: four letters and a terminator give "5".
    for (const Row& row : {Row{0, "quad"}, Row{4, "5"}}) {
        // The length is the buffer size on the way in and the bytes used with the terminator on
        // the way out, so it must be set again for each row; for "5" it comes back as 2.
        int32_t length = sizeof text;
        std::memset(text, 0, sizeof text);
        ASSERT_EQ(Zu_getParameterProperty(fg(), label, row.property, text, &length), 0)
            << row.property << ": " << Zu_getLastErrorDescription(fg());
        EXPECT_STREQ(text, row.expected) << row.property;
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(row.expected) + 1)) << row.property;
    }
}

TEST_F(ParameterExports, TreeAndPropertiesOfTheDesign)
{
    const ParameterInfoNode* tree = Zu_getParameterInfo(fg(), 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Zu_getParameterInfo(fg(), 0), tree) << "cached";
    const int32_t width = id("Device1_Process0_Buffer_0_XLength");
    char text[64];
    int32_t length = 0;
    // A null buffer asks for the length only. Property 3 is the name, here 33 characters and a
    // terminator, so 34.
    ASSERT_EQ(Zu_getParameterProperty(fg(), width, 3, nullptr, &length), 0);
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen("Device1_Process0_Buffer_0_XLength") + 1));
    length = sizeof text;
    // Property 11 gives the maximum as decimal text, the same 16384 that the typed read with the
    // property flag returns.
    ASSERT_EQ(Zu_getParameterProperty(fg(), width, 11, text, &length), 0);
    EXPECT_STREQ(text, "16384");
    length = sizeof text;
    ASSERT_EQ(Zu_getParameterProperty(fg(), width, 0, text, &length), 0);
    EXPECT_STREQ(text, "640");
}

TEST_F(ParameterExports, RuntimeParametersBesideTheDesigns)
{
    EXPECT_STREQ(Zu_getParameterNameById(fg(), ZU_APC_STOP_TIMEOUT, 0), "ZU_APC_STOP_TIMEOUT");
    EXPECT_EQ(Zu_getParameterIdByName(fg(), "ZU_STOP_TIMEOUT"), ZU_STOP_TIMEOUT);
    const uint32_t timeout = 1500;
    ASSERT_EQ(Zu_setParameterWithType(fg(), ZU_APC_STOP_TIMEOUT, &timeout, 3, ZU_PARAM_TYPE_UINT32_T), 0);
    uint64_t read = 0;
    // Written as uint32 and read as uint64: the runtime converts to the type the caller names.
    // Both calls must use the same channel, 3, to meet the same value.
    ASSERT_EQ(Zu_getParameterWithType(fg(), ZU_APC_STOP_TIMEOUT, &read, 3, ZU_PARAM_TYPE_UINT64_T), 0);
    EXPECT_EQ(read, 1500u);
    // The variable is input as well as output: the 0 in it selects the board type, which then
    // overwrites it.
    uint32_t boardType = 0;
    ASSERT_EQ(Zu_getParameterWithType(fg(), 42042, &boardType, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    EXPECT_EQ(boardType, 2915u);
    // Preset to 7 so that the 0 below must have been written by the call.
    uint32_t started = 7;
    ASSERT_EQ(Zu_getParameter(fg(), ZU_DMA_STARTED, &started, 0), 0);
    EXPECT_EQ(started, 0u);
}

}  // namespace
