// The GenICam parameter dump: writing, reading back, and the reader's rules.
#include "FakePort.h"
#include "ParameterDump.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace quon::genicam;
using namespace quon::genicam::testing;

namespace {

class ParameterDumpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(c.camera.Connect(), 0); }

    std::string dump()
    {
        std::ostringstream out;
        EXPECT_TRUE(GenICamParameterDump::Write(out, c.camera.GetNodeMap()));
        return out.str();
    }
    bool read(const std::string& text, bool stopOnError)
    {
        std::istringstream in(text);
        return GenICamParameterDump::Read(in, c.camera.GetNodeMap(), stopOnError);
    }
    int64_t integer(const char* name)
    {
        return GenApi::CIntegerPtr(c.camera.GetNodeMap()->_GetNode(name))->GetValue();
    }

    ConnectedCamera c;
};

}  // namespace

TEST_F(ParameterDumpTest, WritesEveryFeatureInCategoryOrder)
{
    c.memory.Set32LE(RegControlBits, 0x301);
    c.memory.SetFloatBE(RegGain, 1.25f);
    const std::string expected =
        "# --- GenICam parameter dump\n"
        "\n"
        "Width=640\n"
        "Height=480\n"
        "OffsetX=0\n"
        "#PayloadSize=614400\n"
        "ReverseX=0\n"
        "TestPattern=3\n"
        "#ImageFormatControl\n"
        "#AcquisitionStart=1\n"
        "ExposureTime=100\n"
        "TriggerMode=On\n"
        "#AcquisitionControl\n"
        "GainSelector=All\n"
        "BlackLevel=10\n"
        "Gain=1.25\n"
        "#AnalogControl\n"
        "#DeviceVendorName=\"Tarvex\"\n"
        "DeviceUserID=\"cam-1\"\n"
        "#DeviceTemperature=41.5\n"
        "#CounterReset\n"
        "#LegacyMode\n"
        "#FutureMode\n"
        "#DeviceControl\n";
    EXPECT_EQ(dump(), expected);
    std::ostringstream none;
    EXPECT_FALSE(GenICamParameterDump::Write(none, nullptr));
    EXPECT_TRUE(none.str().empty());
}

TEST_F(ParameterDumpTest, ReadingADumpOntoAFreshCameraRestoresEveryReadWriteFeature)
{
    c.memory.Set32BE(RegWidth, 1280);
    c.memory.Set32LE(RegHeight, 720);
    c.memory.Set32BE(RegOffsetX, 0xFFFFFFF0);  // -16
    c.memory.Set32LE(RegControlBits, 0x711);
    c.memory.Set32BE(RegExposureRaw, 12345);  // 1234.5 us
    c.memory.SetFloatBE(RegGain, 7.123456f);
    c.memory.SetText(RegUserId, "with \"quotes\" ");
    const std::string text = dump();

    ConnectedCamera fresh;
    ASSERT_EQ(fresh.camera.Connect(), 0);
    std::istringstream in(text);
    ASSERT_TRUE(GenICamParameterDump::Read(in, fresh.camera.GetNodeMap(), true));
    for (unsigned address : {RegWidth, RegHeight, RegOffsetX, RegControlBits, RegExposureRaw, RegGain})
        EXPECT_EQ(fresh.memory.Get32BE(address), c.memory.Get32BE(address)) << std::hex << address;
    EXPECT_EQ(fresh.memory.GetText(RegUserId, 16), "with \"quotes\" ");
    EXPECT_EQ(fresh.memory.Get32BE(RegAcquisitionStart), 0u) << "commands are comments";
    // Ten read-write features with registers (the selector has none); the
    // commented lines set nothing.
    EXPECT_EQ(fresh.memory.writes, 10);
}

TEST_F(ParameterDumpTest, ReaderLineRules)
{
    struct Row {
        const char* what;
        const char* line;
        bool succeeds;
        const char* feature;  // integer feature to check, or null
        int64_t value;
    };
    const Row rows[] = {
        {"plain", "Width=320", true, "Width", 320},
        {"blanks around both sides", "  Width \t=  336  \r", true, "Width", 336},
        {"trailing letters ignored", "Width=352px", true, "Width", 352},
        {"letters alone", "Width=abc", false, "Width", 640},
        {"empty value", "Width=", false, "Width", 640},
        {"unknown feature", "Nope=1", false, nullptr, 0},
        {"indented comment is a name", " #Width=368", false, "Width", 640},
        {"range refusal", "Width=99999", false, "Width", 640},
        {"read-only", "PayloadSize=5", false, nullptr, 0},
        {"category", "ImageFormatControl=1", false, nullptr, 0},
        {"boolean two", "ReverseX=2", true, "TestPattern", 0},
        {"boolean word", "ReverseX=true", false, nullptr, 0},
        {"enumeration", "TriggerMode=On", true, nullptr, 0},
        {"enumeration case", "TriggerMode=on", false, nullptr, 0},
        {"string without quotes", "DeviceUserID=abc", false, nullptr, 0},
        {"string single quote", "DeviceUserID=\"", false, nullptr, 0},
        {"float exponent", "Gain=1.5e1", true, nullptr, 0},
        {"command zero", "AcquisitionStart=0", true, nullptr, 0},
    };
    for (const Row& row : rows) {
        ConnectedCamera fresh;
        ASSERT_EQ(fresh.camera.Connect(), 0);
        std::istringstream in(std::string("# header\n") + row.line + "\n");
        EXPECT_EQ(GenICamParameterDump::Read(in, fresh.camera.GetNodeMap(), true), row.succeeds) << row.what;
        if (row.feature) {
            EXPECT_EQ(GenApi::CIntegerPtr(fresh.camera.GetNodeMap()->_GetNode(row.feature))->GetValue(), row.value)
                << row.what;
        }
    }
}

TEST_F(ParameterDumpTest, ValuesOfEachKind)
{
    ASSERT_TRUE(read("ReverseX=2\nTriggerMode=On\nDeviceUserID=\"  padded \"\nGain=2.5\n"
                     "AcquisitionStart=1\nGainSelector=Blue\nBlackLevel=44",
                     true));
    EXPECT_EQ(c.memory.Get32LE(RegControlBits), 0x11u);
    EXPECT_EQ(c.memory.GetText(RegUserId, 16), "  padded ");
    EXPECT_FLOAT_EQ(c.memory.GetFloatBE(RegGain), 2.5f);
    EXPECT_EQ(c.memory.Get32BE(RegAcquisitionStart), 1u) << "a command with 1 is executed";
    EXPECT_EQ(c.memory.Get32BE(RegBlackLevel + 12), 44u) << "the last line has no line feed";
}

TEST_F(ParameterDumpTest, StopFlag)
{
    const std::string text = "Width=320\nNope=1\nHeight=240\n";
    EXPECT_FALSE(read(text, true));
    EXPECT_EQ(integer("Width"), 320);
    EXPECT_EQ(integer("Height"), 480) << "reading stopped at the unknown feature";

    EXPECT_TRUE(read("Width=336\nNope=1\nHeight=240\n", false));
    EXPECT_EQ(integer("Height"), 240);

    std::istringstream in("Width=1");
    EXPECT_FALSE(GenICamParameterDump::Read(in, nullptr, false));
}

TEST_F(ParameterDumpTest, FailingLinkBecomesCommentsAndTheWalkGoesOn)
{
    c.memory.failing = true;
    const std::string text = dump();
    EXPECT_NE(text.find("# Width: genicam exception - link down\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#DeviceControl\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Width="), std::string::npos);
}

TEST(ParameterDumpCycleTest, CategoriesThatLeadBackAreWrittenOnce)
{
    ConnectedCamera c;
    std::string xml = kTestCameraXml;
    const std::string anchor = "<pFeature>FutureMode</pFeature>";
    xml.insert(xml.find(anchor) + anchor.size(), "<pFeature>DeviceControl</pFeature><pFeature>Root</pFeature>");
    c.camera.SetXml(xml.c_str());
    ASSERT_EQ(c.camera.Connect(), 0);
    std::ostringstream out;
    ASSERT_TRUE(GenICamParameterDump::Write(out, c.camera.GetNodeMap()));
    EXPECT_NE(out.str().find("#DeviceControl\n"), std::string::npos);
}
