// The GenICam parameter dump: writing, reading back, and the reader's rules.
#include "FakePort.h"
#include "MemoryPort.h"
#include "ParameterDump.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>

using namespace quon::genicam;
using namespace quon::genicam::testing;

namespace {

// Checks that a camera's features can be written out as "name=value" lines and set again from that
// text. Tests prepare registers through c.memory, call Write or Read on the connected node map,
// and look at the text or the registers afterwards. Lines starting with "#" set nothing when read,
// which is how read-only features, commands and categories can appear in a dump without disturbing
// a later read. The walk tests at the end build their own descriptions, to bound the dump's length
// and the stack the walk needs.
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
    // The name must be that of an existing integer feature, because the pointer is used without a
    // check.
    int64_t integer(const char* name)
    {
        return GenApi::CIntegerPtr(c.camera.GetNodeMap()->_GetNode(name))->GetValue();
    }

    ConnectedCamera c;
};

}  // namespace

TEST_F(ParameterDumpTest, WritesEveryFeatureInCategoryOrder)
{
    // 0x301 puts 3 in the bits from 8 up (TestPattern) and sets bit 0 (TriggerMode On); bit 4
    // stays clear, so ReverseX is 0.
    c.memory.Set32LE(RegControlBits, 0x301);
    c.memory.SetFloatBE(RegGain, 1.25f);
    // A category's own comment line comes after its features, so "#ImageFormatControl" closes the
    // group that starts with Width. Features that cannot be both read and written, and the
    // command, get a "#" in front; those without a readable value show the name alone.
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
    // Without a node map even the header line must be missing.
    EXPECT_FALSE(GenICamParameterDump::Write(none, nullptr));
    EXPECT_TRUE(none.str().empty());
}

TEST_F(ParameterDumpTest, ReadingADumpOntoAFreshCameraRestoresEveryReadWriteFeature)
{
    c.memory.Set32BE(RegWidth, 1280);
    c.memory.Set32LE(RegHeight, 720);
    c.memory.Set32BE(RegOffsetX, 0xFFFFFFF0);  // -16
    // 0x711 is TestPattern 7 with both ReverseX (bit 4) and TriggerMode (bit 0) on.
    c.memory.Set32LE(RegControlBits, 0x711);
    c.memory.Set32BE(RegExposureRaw, 12345);  // 1234.5 us
    // Needs many digits in the text: the registers are compared bit for bit below, so a value
    // rounded to a few places would fail.
    c.memory.SetFloatBE(RegGain, 7.123456f);
    // Inner quotes and the blank at the end must survive, so the reader can neither stop at the
    // first closing quote nor trim inside the quotes.
    c.memory.SetText(RegUserId, "with \"quotes\" ");
    const std::string text = dump();

    // A second camera with memory of its own, so whatever matches afterwards can only have come
    // through the text.
    ConnectedCamera fresh;
    ASSERT_EQ(fresh.camera.Connect(), 0);
    std::istringstream in(text);
    ASSERT_TRUE(GenICamParameterDump::Read(in, fresh.camera.GetNodeMap(), true));
    // Some of these registers are little-endian, but reading both sides the same way still
    // compares the raw bytes.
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
    // Rows that must fail and name Width expect 640, the initial value, so a refused line may not
    // leave a partial write. The "boolean two" row looks at TestPattern instead, which shares its
    // register with ReverseX and must stay 0.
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
        // A new camera for each row; otherwise the 352 written by one row would still be there
        // when the next expects 640.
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
    // The order of lines matters: GainSelector has no register of its own but decides which
    // register BlackLevel reaches, so it has to be applied first.
    ASSERT_TRUE(read("ReverseX=2\nTriggerMode=On\nDeviceUserID=\"  padded \"\nGain=2.5\n"
                     "AcquisitionStart=1\nGainSelector=Blue\nBlackLevel=44",
                     true));
    // ReverseX=2 is stored as plain true, bit 4, and TriggerMode=On adds bit 0: 0x10 + 0x01.
    EXPECT_EQ(c.memory.Get32LE(RegControlBits), 0x11u);
    EXPECT_EQ(c.memory.GetText(RegUserId, 16), "  padded ");
    EXPECT_FLOAT_EQ(c.memory.GetFloatBE(RegGain), 2.5f);
    EXPECT_EQ(c.memory.Get32BE(RegAcquisitionStart), 1u) << "a command with 1 is executed";
    // With Blue selected the value goes 12 bytes past the base of BlackLevel.
    EXPECT_EQ(c.memory.Get32BE(RegBlackLevel + 12), 44u) << "the last line has no line feed";
}

TEST_F(ParameterDumpTest, StopFlag)
{
    const std::string text = "Width=320\nNope=1\nHeight=240\n";
    // Stopping does not undo anything: Width from the line before the error keeps its new value.
    EXPECT_FALSE(read(text, true));
    EXPECT_EQ(integer("Width"), 320);
    EXPECT_EQ(integer("Height"), 480) << "reading stopped at the unknown feature";

    // Without the stop flag a bad line is passed over and the result is still true, so a caller
    // cannot learn from it that a feature was not set.
    EXPECT_TRUE(read("Width=336\nNope=1\nHeight=240\n", false));
    EXPECT_EQ(integer("Height"), 240);

    std::istringstream in("Width=1");
    // A missing node map fails even when errors are not to stop the reading.
    EXPECT_FALSE(GenICamParameterDump::Read(in, nullptr, false));
}

TEST_F(ParameterDumpTest, FailingLinkBecomesCommentsAndTheWalkGoesOn)
{
    c.memory.failing = true;
    // dump() also expects Write to return true, so a feature that cannot be read does not make the
    // whole dump fail.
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
    // The anchor sits in DeviceControl, so that category now lists both itself and Root. The
    // anchor must exist in the description, since the result of find is used unchecked.
    xml.insert(xml.find(anchor) + anchor.size(), "<pFeature>DeviceControl</pFeature><pFeature>Root</pFeature>");
    // Has to come before Connect(), so that the changed description is the one loaded.
    c.camera.SetXml(xml.c_str());
    ASSERT_EQ(c.camera.Connect(), 0);
    std::ostringstream out;
    ASSERT_TRUE(GenICamParameterDump::Write(out, c.camera.GetNodeMap()));
    // A walk that followed these links without remembering where it had been would not get this
    // far.
    EXPECT_NE(out.str().find("#DeviceControl\n"), std::string::npos);
}

namespace {

// A description of categories over 4-byte registers R<i> at 4 i, Root
// listing what the body's first category lists.
std::string categoriesDocument(const std::string& categories, size_t registers)
{
    std::string body;
    for (size_t i = 0; i < registers; ++i)
        body += "<IntReg Name=\"R" + std::to_string(i) + "\"><Address>" + std::to_string(4 * i) +
                "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
                "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Walks" VendorName="Tarvex" StandardNameSpace="None" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="00000000-0000-0000-0000-000000000041" VersionGuid="00000000-0000-0000-0000-000000000042"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
)" + categories + body + R"(<Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>)";
}

std::string category(const std::string& name, const std::vector<std::string>& features)
{
    std::string text = "<Category Name=\"" + name + "\">";
    for (const std::string& feature : features)
        text += "<pFeature>" + feature + "</pFeature>";
    return text + "</Category>\n";
}

// Categories A<i> and B<i> each list A<i+1> and B<i+1>; the last two list
// R0 and R1: 2^depth paths from Root to each register.
std::string diamond(size_t depth)
{
    std::string text = category("Root", {"A0"});
    // Needs a depth of at least 1. B0 is listed by no category, which does no harm while it lists
    // only categories; at depth 0 it would list registers that the walk cannot reach.
    for (size_t i = 0; i < depth; ++i) {
        const std::vector<std::string> next{"A" + std::to_string(i + 1), "B" + std::to_string(i + 1)};
        text += category("A" + std::to_string(i), next) + category("B" + std::to_string(i), next);
    }
    return text + category("A" + std::to_string(depth), {"R0", "R1"}) +
           category("B" + std::to_string(depth), {"R1", "R0"});
}

// Root lists C0; each C<i> lists C<i+1> and R<i>, the last one R0 too.
std::string nested(size_t depth)
{
    std::string text = category("Root", {"C0"});
    for (size_t i = 0; i < depth; ++i)
        text += category("C" + std::to_string(i), {"C" + std::to_string(i + 1), "R" + std::to_string(i)});
    // R0 is therefore listed twice, by C0 and by the innermost category, while the other registers
    // are listed once.
    return text + category("C" + std::to_string(depth), {"R0"});
}

// Root lists K0 … K<n-1>; each K<i> lists R<i> and the category S, which
// lists every register.
std::string sharedByMany(size_t count)
{
    std::vector<std::string> top, registers;
    for (size_t i = 0; i < count; ++i) {
        top.push_back("K" + std::to_string(i));
        registers.push_back("R" + std::to_string(i));
    }
    std::string text = category("Root", top) + category("S", registers);
    // Each register ends up with two listings, one in S and one in its own K<i>, although S itself
    // can be reached by count paths.
    for (size_t i = 0; i < count; ++i)
        text += category("K" + std::to_string(i), {"S", "R" + std::to_string(i)});
    return text;
}

struct WalkShape {
    const char* name;
    std::function<std::string(size_t)> categories;  // of a shape of size n
    // Must cover each R<i> that the categories name, because categoriesDocument defines just this
    // many registers.
    std::function<size_t(size_t)> registers;        // it lists
};

const WalkShape kWalkShapes[] = {
    {"shared categories in a diamond", diamond, [](size_t) { return size_t{2}; }},
    {"a deep nest of categories", nested, [](size_t n) { return n; }},
    {"one category shared by many", sharedByMany, [](size_t n) { return n; }},
};

struct Written {
    std::string text;
    size_t lines = 0;
    std::map<std::string, int> values;  // value lines by name
};

// Runs work on a thread of a small stack, as a user's thread may have.
void onSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // The thread gets only the address of work, which stays valid because the join below waits for
    // it. The cast drops const for the void pointer alone; run puts it back. If the thread cannot
    // be created, ASSERT leaves before the join.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// The dump of a description, written on a small stack, and read back.
Written dumpOf(const std::string& xml)
{
    // A megabyte is ample: 10000 registers of 4 bytes take 40000. Memory, port and map are
    // declared in this order so that the map is destroyed first, while the port it uses still
    // exists.
    CameraMemory memory{1 << 20};
    MemoryPort port{memory};
    GenApi::CNodeMapRef map{"Device"};
    map._LoadXMLFromString(xml.c_str());
    EXPECT_TRUE(map._Connect(&port, "Device"));
    std::ostringstream out;
    bool wrote = false;
    // Only the writing runs on the small stack; loading the description and reading the dump back
    // stay on the test's own thread.
    onSmallStack([&] { wrote = GenICamParameterDump::Write(out, &map); });
    EXPECT_TRUE(wrote);
    Written written;
    written.text = out.str();
    written.lines = static_cast<size_t>(std::count(written.text.begin(), written.text.end(), '\n'));
    std::istringstream lines(written.text);
    // Comments and blank lines are left out, so a register written in two categories counts as 2
    // under its name.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            ++written.values[line.substr(0, line.find('='))];
    std::istringstream in(written.text);
    // Stopping on errors makes this a check that each value line written is one the reader
    // accepts.
    EXPECT_TRUE(GenICamParameterDump::Read(in, &map, true));
    return written;
}

}  // namespace

// A feature is written once for each category that lists it, and each
// category's features are walked once however many paths lead to it, so the
// dump's length and the walk's work grow with the description, not with the
// paths through it: doubling a shape at most doubles the lines written.
TEST(ParameterDumpWalkTest, EachListingOnceAndLinearInTheDescription)
{
    constexpr size_t kSize = 8;
    for (const WalkShape& shape : kWalkShapes) {
        SCOPED_TRACE(shape.name);
        const std::string smallShape = shape.categories(kSize), largeShape = shape.categories(2 * kSize);
        const Written small = dumpOf(categoriesDocument(smallShape, shape.registers(kSize)));
        const Written large = dumpOf(categoriesDocument(largeShape, shape.registers(2 * kSize)));
        // In the diamond, a walk along each path would go from 2^8 = 256 to 2^16 = 65536 paths
        // here and break the bound at once.
        EXPECT_LE(large.lines, 2 * small.lines) << small.lines << " then " << large.lines;
        for (const auto& [written, categories] : {std::pair{&small, &smallShape}, std::pair{&large, &largeShape}}) {
            const size_t registers = written == &small ? shape.registers(kSize) : shape.registers(2 * kSize);
            EXPECT_EQ(written->values.size(), registers) << written->text.substr(0, 2000);
            for (const auto& [name, times] : written->values) {
                // The tags around the name keep R1 from also matching R10.
                const std::string listing = "<pFeature>" + name + "</pFeature>";
                int listings = 0;
                for (size_t at = categories->find(listing); at != std::string::npos;
                     at = categories->find(listing, at + 1))
                    ++listings;
                EXPECT_EQ(times, listings) << name;
            }
        }
    }
}

// Categories nested deeper than a small thread stack holds frames of a walk
// that recurses: the walk keeps its own stack.
TEST(ParameterDumpWalkTest, CategoriesNestedTenThousandDeep)
{
    constexpr size_t kDepth = 10000;
    const Written written = dumpOf(categoriesDocument(nested(kDepth), kDepth));
    EXPECT_EQ(written.values.size(), kDepth);
    // C10000 lists R0 alone, and a category's line follows its features, so this pair shows that
    // the walk reached the innermost level.
    EXPECT_NE(written.text.find("R0=0\n#C10000\n"), std::string::npos);
}
