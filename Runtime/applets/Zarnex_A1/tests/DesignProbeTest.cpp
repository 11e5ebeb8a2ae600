// The readers of the design's debug entries and converter inputs against
// tables of design texts: counts of one and two digits, the paths read, the
// records filled, and texts that break their form.
#include "DebugEntries.h"
#include "OutputFormats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace zarnex;

// A design held as path-to-text pairs that also logs what the readers ask of it. The functions
// from source() and ids() capture this, so the Design must stay in place and outlive them; the
// tests call both on named locals.
struct Design {
    std::map<std::string, std::string> texts;
    std::vector<std::string> read;  // paths in the order asked
    std::vector<std::string> looked;
    DesignTextSource source()
    {
        return [this](const std::string& path) -> std::optional<std::string> {
            read.push_back(path);
            const auto it = texts.find(path);
            // An absent path gives nullopt while a path stored with an empty text gives that text,
            // so the tests can tell a missing entry from an empty one.
            return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    }
    DesignIdLookup ids()
    {
        return [this](const std::string& path) {
            // The path is logged before the id is formed, so ids count up from 101 in the order of
            // lookup: the first path gets 101, the second 102.
            looked.push_back(path);
            return static_cast<int32_t>(looked.size()) + 100;
        };
    }
};

const std::string debug = "Device1_Process0_Debug_", format = "Device1_Process0_OutputFormat_";

// Builds a well-formed design of count entries numbered from 0. Even entries are "Inject" and odd
// ones "InjectMonitor", which the reader turns into kinds 0 and 1.
Design debugDesign(int count)
{
    Design d;
    d.texts[debug + "Entries"] = std::to_string(count);
    for (int i = 0; i < count; ++i) {
        d.texts[debug + "Name" + std::to_string(i)] = "Entry " + std::to_string(i);
        d.texts[debug + "Type" + std::to_string(i)] = i % 2 ? "InjectMonitor" : "Inject";
        d.texts[debug + "Path" + std::to_string(i)] = "Debug_" + std::to_string(i);
    }
    return d;
}

TEST(DesignProbe, DebugEntries)
{
    std::vector<DebugEntry> entries;
    Design none = debugDesign(0);
    ASSERT_TRUE(readDebugEntries(none.source(), entries));
    EXPECT_TRUE(entries.empty());
    // With a count of 0 the reader stops after the "Entries" text and asks for no name, type or
    // path.
    EXPECT_EQ(none.read.size(), 1u);

    // Ten entries and more: the count and the entry numbers have two digits.
    Design twelve = debugDesign(12);
    ASSERT_TRUE(readDebugEntries(twelve.source(), entries));
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[11].name, "Entry 11");
    EXPECT_EQ(entries[11].path, "Debug_11");
    EXPECT_EQ(entries[11].kind, 1);
    EXPECT_EQ(entries[10].kind, 0);

    // Each row replaces one text of a valid design of three entries, so the refusal comes from
    // that text alone.
    const struct {
        const char* what;
        std::string path, text;
    } broken[] = {
        {"other case", debug + "Type1", "injectmonitor"},
        {"count beyond the table", debug + "Entries", "17"},
        {"count not a number", debug + "Entries", "x"},
        {"count with a sign", debug + "Entries", "-1"},
        {"empty path", debug + "Path0", ""},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        Design d = debugDesign(3);
        d.texts[b.path] = b.text;
        EXPECT_FALSE(readDebugEntries(d.source(), entries));
        // A failed read leaves no entries behind. On the first row the vector still holds the
        // twelve from the read above, so this also shows that old contents are dropped.
        EXPECT_TRUE(entries.empty());
    }
    Design missing = debugDesign(3);
    missing.texts.erase(debug + "Name2");
    EXPECT_FALSE(readDebugEntries(missing.source(), entries));
}

Design formatDesign(const std::vector<std::pair<std::string, std::string>>& inputs, const std::string& count = "")
{
    Design d;
    d.texts[format + "ZU_FORMAT_NoOfInputs"] = count.empty() ? std::to_string(inputs.size()) : count;
    d.texts[format + "ZU_FORMAT_MaxBits"] = "16";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        d.texts[format + "ZU_FORMAT_Input" + std::to_string(i)] = inputs[i].first;
        d.texts[format + "ZU_FORMAT_InputFlag" + std::to_string(i)] = inputs[i].second;
    }
    return d;
}

TEST(DesignProbe, ConverterInputs)
{
    OutputFormatTable table;
    // The first character of a flag tells whether the input has a converter, the second is the
    // converter's index: "10" is converter 0, "01" is none with index 1, "12" is converter 2.
    Design d = formatDesign({{"ZU_GRAY", "10"}, {"ZU_GRAY10", "01"}, {"ZU_RGBX40", "12"}});
    ASSERT_TRUE(readOutputFormatTable(d.source(), d.ids(), table));
    EXPECT_EQ(table.inputCount, 3);
    EXPECT_EQ(table.maxBits, 16);
    EXPECT_TRUE(table.inputs[0].hasConverter);
    EXPECT_EQ(table.inputs[0].converterIndex, 0);
    EXPECT_FALSE(table.inputs[1].hasConverter);
    EXPECT_EQ(table.inputs[1].trashParamId, 0);
    EXPECT_EQ(table.inputs[1].converterIndex, 1);
    // The order matters here, since the ids depend on it. The trash path is looked up just for
    // inputs with a converter, the switch path for all three, which makes five lookups; input 1
    // therefore keeps a trash id of 0.
    const std::vector<std::string> looked = {
        format + "Convert0_VirtualTrash_EnableTrash_Value", format + "Convert0_SwitchComponents_Mode",
        format + "Convert1_SwitchComponents_Mode", format + "Convert2_VirtualTrash_EnableTrash_Value",
        format + "Convert2_SwitchComponents_Mode"};
    EXPECT_EQ(d.looked, looked);
    EXPECT_EQ(table.inputs[0].trashParamId, 101);
    EXPECT_EQ(table.inputs[0].switchComponentsParamId, 102);
    // An RGBX input also fills the colour and gray records five and ten further on.
    EXPECT_EQ(table.inputs[2].format, 410);
    EXPECT_EQ(table.inputs[2].componentClass, 0);
    // Input 2 is RGBX, so its further records are 2 + 5 = 7 and 2 + 10 = 12, while inputCount
    // stays at 3.
    EXPECT_EQ(table.inputs[7].format, 5);
    EXPECT_EQ(table.inputs[7].bits, 10);
    EXPECT_EQ(table.inputs[7].componentClass, 1);
    EXPECT_EQ(table.inputs[12].format, 21);
    EXPECT_EQ(table.inputs[12].componentClass, 2);

    std::vector<std::pair<std::string, std::string>> twelve(12, {"ZU_GRAY12", "13"});
    Design many = formatDesign(twelve);
    ASSERT_TRUE(readOutputFormatTable(many.source(), many.ids(), table));
    EXPECT_EQ(table.inputCount, 12);
    // The last text asked for is the flag of input 11, so the two-digit number is formed in full
    // and the flag is read after the input's format.
    EXPECT_EQ(many.read.back(), format + "ZU_FORMAT_InputFlag11");

    // An RGBX input near the end of the table fills only the records it has.
    std::vector<std::pair<std::string, std::string>> full(31, {"ZU_GRAY", "10"});
    // Input 30 would put its further records at 35 and 40. The read must still succeed with 31
    // inputs, the largest count tried here; the next test has 32 refused.
    full[30] = {"ZU_RGBX64", "14"};
    Design last = formatDesign(full);
    ASSERT_TRUE(readOutputFormatTable(last.source(), last.ids(), table));
    EXPECT_EQ(table.inputs[30].format, 416);
}

TEST(DesignProbe, ConverterTextsThatBreakTheirForm)
{
    // Paths here lack the common prefix, which the loop adds. The rows for input 1 break the
    // second of two inputs, so an inputCount of 0 also means that a valid input 0 isn't reported
    // on its own.
    const struct {
        const char* what;
        std::string path, text;
    } broken[] = {
        {"count beyond the table", "ZU_FORMAT_NoOfInputs", "32"},
        {"count of three digits", "ZU_FORMAT_NoOfInputs", "123"},
        {"count not a number", "ZU_FORMAT_NoOfInputs", "two"},
        {"bits of one digit", "ZU_FORMAT_MaxBits", "8"},
        {"bits not a number", "ZU_FORMAT_MaxBits", "1x"},
        {"unknown format", "ZU_FORMAT_Input1", "ZU_GRAY9"},
        {"flag of one character", "ZU_FORMAT_InputFlag1", "1"},
        {"converter not a digit", "ZU_FORMAT_InputFlag1", "1x"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        Design d = formatDesign({{"ZU_GRAY", "10"}, {"ZU_GRAY10", "11"}});
        d.texts[format + b.path] = b.text;
        OutputFormatTable table;
        EXPECT_FALSE(readOutputFormatTable(d.source(), d.ids(), table));
        EXPECT_EQ(table.inputCount, 0);
    }
    Design missing = formatDesign({{"ZU_GRAY", "10"}});
    missing.texts.erase(format + "ZU_FORMAT_InputFlag0");
    OutputFormatTable table;
    EXPECT_FALSE(readOutputFormatTable(missing.source(), missing.ids(), table));
}

}  // namespace
