// The runtime's interface object as the design-tool runtime sees it: the
// property table with its size protocol, error reports and messages.
#include "HapTestSupport.h"
#include "core/ZuControl.h"
#include "hap/OmsRtInterfaceImpl.h"

#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace quon::runtime::hap;
using namespace quon::runtime::hap::testing;

namespace {

// The fixture's object is built with the slave flag set, so SlaveInit reads "1" here; tests that
// need "0" build an object of their own.
class OmsRtInterfaceTest : public ::testing::Test {
protected:
    // Declared before runtime, which takes its address, so that it is constructed first and
    // destroyed last.
    ZuControl control;
    OmsRtInterfaceImpl runtime{&control, "/designs/Acq.hap", true};
    OmsRtInterface& asSeen = runtime;  // the design-tool runtime's view

    // The value of a property read with a roomy buffer.
    std::string property(const char* name)
    {
        char buffer[256];
        uint32_t size = sizeof buffer;
        EXPECT_EQ(asSeen.getProperty(name, buffer, &size), 0) << name;
        // The size comes back as the text length plus the terminating zero: "Off" gives 4, and the
        // empty MinRtVer gives 1.
        EXPECT_EQ(size, std::strlen(buffer) + 1);
        return buffer;
    }
};

TEST_F(OmsRtInterfaceTest, PropertyTable)
{
    struct Row {
        const char* name;
        std::string value;
    };
    // The two Off rows count on QUON_ENABLE_DRA and QUON_ENABLE_DOMA not being set to another text
    // in the environment of the test run. The empty MinRtVer is still a successful read, not an
    // unknown name.
    for (const Row& row : {Row{"HAPFile", "/designs/Acq.hap"}, Row{"SlaveInit", "1"}, Row{"DRAEnabled", "Off"},
                           Row{"DOMAEnabled", "Off"}, Row{"CurRtVer", "5.8.2-81495"}, Row{"MinRtVer", ""}})
        EXPECT_EQ(property(row.name), row.value) << row.name;
}

TEST_F(OmsRtInterfaceTest, SettingTextsAreReadOnEveryCall)
{
    // The runtime object already exists when the variable is set, so a value remembered from
    // construction would fail this test. The text is handed through as it stands, "On" here and
    // "1" below.
    ScopedEnv dra("QUON_ENABLE_DRA", "On");
    EXPECT_EQ(property("DRAEnabled"), "On");
    ScopedEnv doma("QUON_ENABLE_DOMA", "1");
    EXPECT_EQ(property("DOMAEnabled"), "1");
}

TEST_F(OmsRtInterfaceTest, SlaveInitIsZeroUnlessTheFlagWasOne)
{
    OmsRtInterfaceImpl notSlave(&control, "x.hap", false);
    // Four bytes are enough, because "0" and its terminating zero take two.
    char buffer[4];
    uint32_t size = sizeof buffer;
    ASSERT_EQ(static_cast<OmsRtInterface&>(notSlave).getProperty("SlaveInit", buffer, &size), 0);
    EXPECT_STREQ(buffer, "0");
}

TEST_F(OmsRtInterfaceTest, SizeProtocol)
{
    const std::string value = "/designs/Acq.hap";
    // The path has 16 characters, so 17 bytes are needed and the second case offers 16.
    const uint32_t needed = static_cast<uint32_t>(value.size() + 1);
    struct Case {
        const char* what;
        bool withBuffer;
        uint32_t capacity;
        int32_t result;
        bool copied;
    };
    for (const Case& c : {Case{"exact room", true, needed, 0, true}, Case{"room for the text only", true,
                                                                          needed - 1, ZU_ERR_SIZE, false},
                          Case{"no room", true, 0, ZU_ERR_SIZE, false},
                          Case{"null buffer asks the size", false, 1000, ZU_ERR_SIZE, false}}) {
        char buffer[64];
        // The fill makes an untouched buffer recognisable: the value begins with '/', so an 'x' in
        // front means that nothing was copied.
        std::memset(buffer, 'x', sizeof buffer);
        uint32_t size = c.capacity;
        EXPECT_EQ(asSeen.getProperty("HAPFile", c.withBuffer ? buffer : nullptr, &size), c.result) << c.what;
        // The needed size is reported in each of the four cases, also over a larger number: with
        // the null buffer 1000 goes in and 17 comes out.
        EXPECT_EQ(size, needed) << c.what;
        // Without a copy the buffer has no terminating zero, so only its first byte is turned into
        // a string.
        EXPECT_EQ(c.copied ? std::string(buffer) : std::string(buffer, 1), c.copied ? value : "x") << c.what;
    }
}

TEST_F(OmsRtInterfaceTest, BadArgumentsAndUnknownNames)
{
    char buffer[16] = {};
    // A mark unlike a size the property would report, so that a write to it shows up below.
    uint32_t size = 7;
    EXPECT_EQ(asSeen.getProperty(nullptr, buffer, &size), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(asSeen.getProperty("HAPFile", buffer, nullptr), ZU_ERR_INVALID_PARAMETER);
    // Near misses in letter case, a trailing space and a missing last letter show that a name must
    // match exactly.
    for (const char* name : {"hapfile", "HAPFile ", "HAPFil", "Unknown", ""}) {
        size = 7;
        EXPECT_EQ(asSeen.getProperty(name, buffer, &size), ZU_ERR_NOT_IMPLEMENTED) << name;
        EXPECT_EQ(size, 7u) << "size untouched for " << name;
    }
}

TEST_F(OmsRtInterfaceTest, HandlesAndFixedAnswers)
{
    // Made-up addresses that the test compares but does not dereference.
    control.handle.device = reinterpret_cast<QHalDevice*>(0x1000);
    control.handle.hapHandle = reinterpret_cast<HapDesign*>(0x2000);
    EXPECT_EQ(asSeen.getInterfaceVersion(), 1);
    EXPECT_EQ(asSeen.getDeviceHandle(), control.handle.device);
    EXPECT_EQ(asSeen.getHapHandle(), control.handle.hapHandle);
    EXPECT_EQ(asSeen.unsupportedOperation(1, 2), ZU_ERR_NOT_IMPLEMENTED);
    // Takes the made-up addresses out again before the fixture destroys control.
    control.handle.device = nullptr;
    control.handle.hapHandle = nullptr;
}

TEST_F(OmsRtInterfaceTest, ErrorReportsAreKeptAndLoggedOnlyWhenAsked)
{
    RecordCapture capture;
    asSeen.setError(-17, "first");
    // The later report replaces the earlier one, and a null text is kept as an empty string.
    asSeen.setError(-18, nullptr);
    EXPECT_EQ(runtime.lastErrorCode(), -18);
    EXPECT_EQ(runtime.lastErrorText(), "");
    asSeen.logMessage(3, 1, "quiet");
    EXPECT_TRUE(capture.records("quon.tavrik.OmsRtInterface").empty());

    // Set before the second object is constructed, so the object finds the setting at construction
    // as well as at each call.
    ScopedEnv logging("QUON_LOG_APPLET_MESSAGES", "On");
    OmsRtInterfaceImpl talkative(&control, "x.hap", false);
    OmsRtInterface& seen = talkative;
    seen.setError(-5, "no camera");
    EXPECT_TRUE(capture.has(5, "|Error in oms.dll: no camera, error -5", "quon.tavrik.OmsRtInterface"));
    EXPECT_EQ(talkative.lastErrorCode(), -5);
}

TEST_F(OmsRtInterfaceTest, MessageKindsMapToLevels)
{
    ScopedEnv logging("QUON_LOG_APPLET_MESSAGES", "On");
    OmsRtInterfaceImpl talkative(&control, "x.hap", false);
    OmsRtInterface& seen = talkative;
    RecordCapture capture;
    // Kinds just outside the range 1 to 6, and a negative one, leave no record even with logging
    // on.
    for (int kind : {0, 7, -1})
        seen.logMessage(kind, 0, "ignored");
    EXPECT_TRUE(capture.records("quon.tavrik.OmsRtInterface").empty());
    for (int kind = 1; kind <= 6; ++kind)
        seen.logMessage(kind, kind * 10, ("kind " + std::to_string(kind)).c_str());
    const auto records = capture.records("quon.tavrik.OmsRtInterface");
    ASSERT_EQ(records.size(), 6u);
    for (int kind = 1; kind <= 6; ++kind) {
        // Records are kept in call order, so the record of a kind stands at index kind - 1.
        const Record& r = records[kind - 1];
        // The scale is turned round: kind 1 is logged at level 6 and kind 6 at level 1.
        EXPECT_EQ(r.level, 7 - kind);
        const std::string tail = "|kind " + std::to_string(kind) + "; error " + std::to_string(kind * 10);
        // Only the end is compared, since the front holds text that varies, such as the thread id.
        // For kind 3 the tail is "|kind 3; error 30".
        EXPECT_EQ(r.text.substr(r.text.size() - tail.size()), tail);
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(r.text.rfind(kind == 6 ? "source-file=" : "thread-id=", 0), 0u) << r.text;
    }
}

}  // namespace
