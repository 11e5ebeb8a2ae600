// Typed feature access: lookups, value workers, their codes and records.
#include "FakePort.h"
#include "FeatureAccess.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace quon::genicam;
using namespace quon::genicam::testing;

namespace {

// Checks typed feature access by name against a camera whose registers are held in memory, so
// writes can be confirmed in the bytes themselves. The fixture connects its camera before the test
// body runs; the body then calls a getter, setter or node lookup and compares the returned code, 0
// for success and a negative number for failure. Failing calls are also followed into the log,
// where LogCapture keeps the records. The callable from fields() supplies text that the record
// carries before its message, and its counter shows whether that text was asked for.
class FeatureAccessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(c.camera.Connect(), 0); }

    // The callable holds this, so it must not outlive the fixture. All callables made here share
    // one counter, and the leading comma belongs to the text because the record puts it straight
    // after the thread part.
    RecordFields fields()
    {
        return [this] {
            ++fieldCalls;
            return std::string(",camera=7");
        };
    }

    ConnectedCamera c;
    int fieldCalls = 0;
};

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test has to come first: with a longer tail the unsigned subtraction would wrap and
    // compare would throw instead of answering false.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(FeatureAccessTest, EveryKindIsReadAndWrittenByName)
{
    double real = 0;
    int64_t integer = 0;
    uint8_t flag = 0xAA;
    ASSERT_EQ(SetIntegerFeature(&c.camera, "Width", 1024, fields()), 0);
    EXPECT_EQ(c.memory.Get32BE(RegWidth), 1024u);
    // The payload follows the width just written: 1024 * 480 * 2 = 983040, where the initial width
    // of 640 would still give 614400.
    ASSERT_EQ(GetIntegerFeature(&c.camera, "PayloadSize", &integer, fields()), 0);
    EXPECT_EQ(integer, 1024 * 480 * 2);

    ASSERT_EQ(SetFloatFeature(&c.camera, "ExposureTime", 12.5, fields()), 0);
    // The register counts tenths, so 12.5 is stored as 125.
    EXPECT_EQ(c.memory.Get32BE(RegExposureRaw), 125u);
    ASSERT_EQ(GetFloatFeature(&c.camera, "ExposureTime", &real, fields()), 0);
    EXPECT_DOUBLE_EQ(real, 12.5);

    ASSERT_EQ(SetBooleanFeature(&c.camera, "ReverseX", true, fields()), 0);
    EXPECT_EQ(c.memory.Get32LE(RegControlBits), 0x10u);
    ASSERT_EQ(GetBooleanFeature(&c.camera, "ReverseX", &flag, fields()), 0);
    EXPECT_EQ(flag, 1);

    ASSERT_EQ(SetStringFeature(&c.camera, "DeviceUserID", "left", fields()), 0);
    EXPECT_EQ(c.memory.GetText(RegUserId, 16), "left");

    GenApi::CEnumerationPtr trigger;
    ASSERT_EQ(GetEnumerationNode(&c.camera, "TriggerMode", &trigger, fields()), 0);
    trigger->SetIntValue(1, true);
    // ReverseX set bit 4 (0x10) of this register earlier and TriggerMode now adds bit 0; 0x11
    // shows that writing one field keeps its neighbour.
    EXPECT_EQ(c.memory.Get32LE(RegControlBits), 0x11u);

    GenApi::CCommandPtr start;
    ASSERT_EQ(GetCommandNode(&c.camera, "AcquisitionStart", &start, fields()), 0);
    start->Execute(true);
    EXPECT_FALSE(start->IsDone(true));

    GenApi::CStringPtr vendor;
    ASSERT_EQ(GetStringNode(&c.camera, "DeviceVendorName", &vendor, fields()), 0);
    EXPECT_EQ(vendor->GetValue(false, false), "Tarvex");
    EXPECT_EQ(fieldCalls, 0) << "no record, no field text";
}

TEST_F(FeatureAccessTest, BooleanGetterWritesExactlyOneByte)
{
    // The second byte is a guard: a getter that stored a wider type, such as an int, would
    // overwrite its 0xAA.
    uint8_t bytes[2] = {0xAA, 0xAA};
    ASSERT_EQ(GetBooleanFeature(&c.camera, "ReverseX", bytes, fields()), 0);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0xAA);
}

// Rows with two faults at once pin the order of the checks. A null camera with an empty name
// reports the camera (-1000), an empty name with a null node pointer reports the name (-1102), and
// a null value pointer is refused before a missing feature is looked up (-1991).
TEST_F(FeatureAccessTest, LookupFailureTableWithRecords)
{
    LogCapture capture;
    // Connect() is not called on this one, whatever its type is called; the "not connected" rows
    // depend on that.
    ConnectedCamera unconnected;
    GenApi::CIntegerPtr node;
    struct Row {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
        const char* message;
    };
    const Row rows[] = {
        {"null camera, empty name", [&] { return GetIntegerNode(nullptr, "", &node, fields()); }, -1000,
         "Invalid camera handle"},
        {"null name", [&] { return GetIntegerNode(&c.camera, nullptr, &node, fields()); }, -1102,
         "Invalid feature name"},
        {"empty name", [&] { return GetFloatNode(&c.camera, "", nullptr, fields()); }, -1102, "Invalid feature name"},
        {"null node pointer", [&] { return GetIntegerNode(&c.camera, "Width", nullptr, fields()); }, -1998,
         "Invalid value pointer"},
        {"not connected", [&] { return GetIntegerNode(&unconnected.camera, "Width", &node, fields()); }, -1100,
         "Failed to get camera node map: the camera is not connected; call Qgc_connectCamera first"},
        {"no such feature", [&] { return GetIntegerNode(&c.camera, "Nope", &node, fields()); }, -1102,
         "No feature Nope: the camera's description has no feature of that name"},
        {"kind mismatch", [&] { return GetIntegerNode(&c.camera, "Gain", &node, fields()); }, -1102,
         "Feature Gain is not an integer feature but a float feature; use Qgc_getFloatValue and "
         "Qgc_setFloatValue"},
        {"enumeration as integer",
         [&] {
             int64_t v;
             return GetIntegerFeature(&c.camera, "TriggerMode", &v, fields());
         },
         -1102,
         "Feature TriggerMode is not an integer feature but an enumeration feature; use "
         "Qgc_getEnumerationValueAsString and Qgc_setEnumerationValue"},
        {"getter null value on a missing feature",
         [&] { return GetFloatFeature(&c.camera, "Nope", nullptr, fields()); }, -1991, "Invalid value pointer"},
        {"getter not connected",
         [&] {
             double v;
             return GetFloatFeature(&unconnected.camera, "Gain", &v, fields());
         },
         -1100, "Failed to get camera node map"},
        {"setter not connected", [&] { return SetIntegerFeature(&unconnected.camera, "Width", 64, fields()); },
         -1100, "Failed to get camera node map"},
        {"getter of write-only",
         [&] {
             int64_t v = 5;
             int32_t r = GetIntegerFeature(&c.camera, "CounterReset", &v, fields());
             EXPECT_EQ(v, 5) << "value untouched";
             return r;
         },
         -1104, "Value is write only: feature CounterReset can be written, not read"},
        {"setter of read-only", [&] { return SetIntegerFeature(&c.camera, "PayloadSize", 1, fields()); }, -1105,
         "Feature PayloadSize is read only: it can be read, not written"},
        {"setter of read-only string", [&] { return SetStringFeature(&c.camera, "DeviceVendorName", "x", fields()); },
         -1105, "Feature DeviceVendorName is read only"},
        {"range refusal", [&] { return SetIntegerFeature(&c.camera, "Width", 1 << 20, fields()); }, -1999,
         "Exception while setting feature Width: "},
        {"float range refusal", [&] { return SetFloatFeature(&c.camera, "Gain", 99.0, fields()); }, -1999,
         "Exception while setting feature Gain: "},
        {"setter of a feature not available", [&] { return SetIntegerFeature(&c.camera, "LegacyMode", 1, fields()); },
         -1999, "Exception while setting feature LegacyMode: "},
    };
    for (const Row& row : rows) {
        // Records pile up in one capture for the whole table, so each row is measured against the
        // count just before its call.
        const size_t before = capture.texts().size();
        EXPECT_EQ(row.call(), row.code) << row.what;
        const auto texts = capture.texts();
        // Must be an ASSERT, since back() below needs at least one record.
        ASSERT_EQ(texts.size(), before + 1) << row.what << ": one record per failure";
        const std::string& record = texts.back();
        EXPECT_EQ(record.rfind("thread-id=", 0), 0u) << record;
        // Including the field text and the bar proves that the message starts right after them.
        // The end is left open, so a row may give only the beginning, as "Exception while setting
        // feature Gain: " does.
        const std::string expected = std::string(",camera=7|") + row.message;
        EXPECT_NE(record.find(expected), std::string::npos) << row.what << ": " << record;
    }
    EXPECT_EQ(c.memory.Get32BE(RegWidth), 640u) << "refused writes leave the feature alone";
}

TEST_F(FeatureAccessTest, WriteOnlyIsWrittenAndReadOnlyIsRead)
{
    ASSERT_EQ(SetIntegerFeature(&c.camera, "CounterReset", 9, fields()), 0);
    EXPECT_EQ(c.memory.Get32BE(RegResetCounter), 9u);
    double temperature = 0;
    ASSERT_EQ(GetFloatFeature(&c.camera, "DeviceTemperature", &temperature, fields()), 0);
    EXPECT_DOUBLE_EQ(temperature, 41.5);
}

TEST_F(FeatureAccessTest, AFailingLinkIsAnErrorNotSuccess)
{
    LogCapture capture;
    // The link goes down only after SetUp has connected, so the node is still found and the
    // failure comes from the register access itself.
    c.memory.failing = true;
    int64_t value = 77;
    EXPECT_EQ(GetIntegerFeature(&c.camera, "Width", &value, fields()), -1999);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(SetIntegerFeature(&c.camera, "Width", 64, fields()), -1999);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Here the end of the record is checked, so nothing may follow the link's own error text.
    EXPECT_TRUE(endsWith(texts[0], "Exception while getting feature Width: link down")) << texts[0];
    EXPECT_TRUE(endsWith(texts[1], "Exception while setting feature Width: link down")) << texts[1];
}
