// Every link of a description names a node that is there, of the kind the
// link needs, and every value costs a bounded number of node reads: anything
// else is refused at loading, with the node and the name in the text.
#include "CameraMemory.h"
#include "DescriptionText.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "RegisterLengthGuard.h"

#include <arv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

// The text of the exception loading xml throws, or "" when it loads.
std::string refusal(const std::string& xml)
{
    CNodeMapRef map;
    try {
        map._LoadXMLFromString(xml.c_str());
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

const std::string kWidth = RegisterText("IntReg", "Width", "0x10");

// A register R on the given port.
std::string registerOn(const std::string& port)
{
    return "<IntReg Name=\"R\"><Address>0x20</Address><Length>4</Length><pPort>" + port + "</pPort></IntReg>\n";
}

std::string integer(const std::string& name, const std::string& body)
{
    return "<Integer Name=\"" + name + "\">" + body + "</Integer>\n";
}

// Registers N0 .. N(depth-1), each finding its place through the next one
// (by `link`, pAddress or pIndex), the last at a fixed address.
std::string registerChain(const std::string& link, int depth)
{
    std::string nodes;
    for (int i = 0; i <= depth; ++i) {
        const std::string next = "N" + std::to_string(i + 1);
        const std::string place = i == depth           ? "<Address>0x10</Address>"
                                  : link == "pAddress" ? "<pAddress>" + next + "</pAddress>"
                                                       : "<Address>0x10</Address><pIndex Offset=\"0\">" + next + "</pIndex>";
        nodes += "<IntReg Name=\"N" + std::to_string(i) + "\">" + place +
                 "<Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
                 "<Endianess>LittleEndian</Endianess></IntReg>\n";
    }
    return nodes;
}

// Formulas N0 .. N(depth-1), each X + Y with both variables on the next one.
std::string formulaChain(int depth)
{
    std::string nodes;
    for (int i = 0; i < depth; ++i) {
        const std::string next = "N" + std::to_string(i + 1);
        nodes += "<IntSwissKnife Name=\"N" + std::to_string(i) + "\"><pVariable Name=\"X\">" + next +
                 "</pVariable><pVariable Name=\"Y\">" + next + "</pVariable><Formula>X+Y</Formula></IntSwissKnife>\n";
    }
    return nodes + integer("N" + std::to_string(depth), "<Value>1</Value>");
}

// A second of work as this build spends it: the sanitizers take a few times longer.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSecond = 4.0;
#else
constexpr double kSecond = 1.0;
#endif

// FloatRegs N0 .. N(depth), each one's length a formula on the next one.
std::string floatLengthChain(int depth)
{
    std::string nodes;
    for (int i = 0; i <= depth; ++i) {
        const std::string n = std::to_string(i);
        const std::string length = i == depth ? "<Length>4</Length>" : "<pLength>K" + n + "</pLength>";
        nodes += "<FloatReg Name=\"N" + n + "\"><Address>" + std::to_string(0x10 + 4 * i) + "</Address>" + length +
                 "<AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>\n";
        if (i < depth)
            nodes += "<IntSwissKnife Name=\"K" + n + "\"><pVariable Name=\"X\">N" + std::to_string(i + 1) +
                     "</pVariable><Formula>X*0+4</Formula></IntSwissKnife>\n";
    }
    return nodes;
}

// IntRegs N0 .. N(depth), each with a pIndex, each one's length the next one.
std::string indexedLengthChain(int depth)
{
    std::string nodes = integer("Idx", "<Value>0</Value>");
    for (int i = 0; i <= depth; ++i) {
        const std::string length = i == depth ? "<Length>4</Length>" : "<pLength>N" + std::to_string(i + 1) + "</pLength>";
        nodes += "<IntReg Name=\"N" + std::to_string(i) + "\"><Address>" + std::to_string(0x10 + 4 * i) +
                 "</Address><pIndex Offset=\"4\">Idx</pIndex>" + length +
                 "<AccessMode>RO</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>"
                 "</IntReg>\n";
    }
    return nodes;
}

}  // namespace

TEST(DescriptionLinksTest, LinksToNoNodeOrToTheWrongKindAreRefusedAtLoading)
{
    const struct {
        const char* what;
        std::string nodes;
        std::string refusal;
    } refused[] = {
        {"a value", integer("BX", "<pValue>NoSuchNode</pValue>"),
         "node 'BX' names 'NoSuchNode' in its pValue: no node has that name"},
        {"a register's port", registerOn("Elsewhere"),
         "node 'R' names 'Elsewhere' in its pPort: no node has that name"},
        {"a category's feature", "<Category Name=\"Extra\"><pFeature>Gone</pFeature></Category>",
         "node 'Extra' names 'Gone' in its pFeature: no node has that name"},
        {"an enumeration entry's availability",
         "<Enumeration Name=\"Mode\"><EnumEntry Name=\"Mode_On\"><pIsAvailable>Gone</pIsAvailable><Value>1</Value>"
         "</EnumEntry><pValue>Width</pValue></Enumeration>" + kWidth,
         "node 'Mode_On' names 'Gone' in its pIsAvailable: no node has that name"},
        {"an invalidator", RegisterText("IntReg", "R", "0x10", "<pInvalidator>Gone</pInvalidator>"),
         "node 'R' names 'Gone' in its pInvalidator: no node has that name"},
        {"a selected feature", integer("Sel", "<Value>0</Value><pSelected>Gone</pSelected>"),
         "node 'Sel' names 'Gone' in its pSelected: no node has that name"},
        {"a formula's variable",
         "<IntSwissKnife Name=\"K\"><pVariable Name=\"X\">Gone</pVariable><Formula>X</Formula></IntSwissKnife>",
         "node 'K' names 'Gone' in its pVariable: no node has that name"},
        {"a lock", integer("L", "<Value>0</Value><pIsLocked>Gone</pIsLocked>"),
         "node 'L' names 'Gone' in its pIsLocked: no node has that name"},
        {"an index's offset", RegisterText("IntReg", "R", "0x10", "<pIndex pOffset=\"Gone\">Width</pIndex>") + kWidth,
         "node 'R' names 'Gone' in its pOffset: no node has that name"},
        {"a nameless structure's port",
         "<StructReg Comment=\"s\"><Address>0x10</Address><Length>4</Length><pPort>Gone</pPort>"
         "<StructEntry Name=\"E1\"><Bit>0</Bit></StructEntry><StructEntry Name=\"E2\"><Bit>1</Bit></StructEntry></StructReg>",
         "node 'StructReg holding E1, E2' names 'Gone' in its pPort: no node has that name"},
        // The engine looks a name up as it is written.
        {"a name with blanks around it", kWidth + integer("BX", "<pValue> Width</pValue>"),
         "node 'BX' names ' Width' in its pValue: no node has that name"},
        // Links to nodes of the wrong kind.
        {"a port that is a register", registerOn("Width") + kWidth,
         "node 'R' names 'Width' in its pPort: not a port"},
        {"a value that is a port", integer("BX", "<pValue>Device</pValue>"),
         "node 'BX' names 'Device' in its pValue: a node without a value"},
        {"a limit that is a category", integer("BX", "<Value>1</Value><pMax>Root</pMax>"),
         "node 'BX' names 'Root' in its pMax: a node without a value"},
    };
    for (const auto& row : refused) {
        const std::string why = refusal(DescriptionDocument(row.nodes));
        EXPECT_NE(why.find("Description " + row.refusal), std::string::npos) << row.what << ": " << why;
    }
}

TEST(DescriptionLinksTest, EveryKindOfNodeThatHoldsAValueServesAsOne)
{
    const std::string nodes = kWidth + integer("Shown", "<pValue>Width</pValue>") +
                              "<Enumeration Name=\"Mode\"><EnumEntry Name=\"Mode_On\"><Value>1</Value></EnumEntry>"
                              "<pValue>Width</pValue></Enumeration>" +
                              integer("ByMode", "<pValue>Mode</pValue>") +
                              "<Boolean Name=\"Flag\"><pValue>Width</pValue></Boolean>" +
                              integer("Guarded", "<pIsAvailable>Flag</pIsAvailable><pValue>Width</pValue>");
    ASSERT_EQ(refusal(DescriptionDocument(nodes)), "");
    CNodeMapRef map;
    map._LoadXMLFromString(DescriptionDocument(nodes).c_str());
    CameraMemory memory(0x100);
    memory.Set32BE(0x10, 1);
    MemoryPort camera(memory);
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    EXPECT_EQ(CIntegerPtr(map._GetNode("Shown"))->GetValue(), 1);
    EXPECT_EQ(CIntegerPtr(map._GetNode("ByMode"))->GetValue(), 1);
    EXPECT_EQ(CIntegerPtr(map._GetNode("Guarded"))->GetValue(), 1);
}

TEST(DescriptionLinksTest, ValuesWhoseReadsMultiplyAreRefusedAtLoading)
{
    using GenApi::engine::RegisterLengthGuard;
    // A register reads its pAddress and pIndex twice per read, a formula each
    // variable: a chain of them reads its last node 2^depth times.
    const struct {
        const char* what;
        std::string nodes;
        bool loads;
    } rows[] = {
        {"40 addresses", registerChain("pAddress", 40), false},
        {"40 indexes", registerChain("pIndex", 40), false},
        {"40 formulas of two variables on one node", formulaChain(40), false},
        // 2^16 - 1 reads: at the bound, and one level more past it.
        {"15 indexes", registerChain("pIndex", 15), true},
        {"16 indexes", registerChain("pIndex", 16), false},
        {"15 formulas", formulaChain(15), true},
        {"16 formulas", formulaChain(16), false},
    };
    static_assert(RegisterLengthGuard::kMostReads == 1 << 16, "the rows sit at the bound");
    for (const auto& row : rows) {
        const std::string why = refusal(DescriptionDocument(row.nodes));
        if (row.loads)
            EXPECT_EQ(why, "") << row.what;
        else
            EXPECT_NE(why.find("Description node 'N0' takes "), std::string::npos) << row.what << ": " << why;
    }

    // Below the bound a chain reads what the engine works out.
    CNodeMapRef map;
    map._LoadXMLFromString(DescriptionDocument(formulaChain(8)).c_str());
    CameraMemory memory(0x100);
    MemoryPort camera(memory);
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    EXPECT_EQ(CIntegerPtr(map._GetNode("N0"))->GetValue(), 256);
}

TEST(DescriptionLinksTest, ChainsOfLengthsLoadToTheBoundAndReadInBoundedTime)
{
    // The engine works a FloatReg's length out twice per read, and an
    // indexed register's three times: a chain of them multiplies its reads
    // by that at each level. These lengths are the camera's, so each access
    // first works every one out again, and that counts too (the FloatReg
    // chain's deepest went from 14 to 13). The deepest chain the loader takes loads and
    // reads in well under a second (0.1 s on an idle machine; the bound
    // leaves room for a loaded one); one level more is refused.
    const struct {
        const char* what;
        std::string (*chain)(int);
        int deepest;
        bool floating;
    } rows[] = {
        {"FloatRegs whose lengths are formulas on the next", floatLengthChain, 13, true},
        {"indexed IntRegs whose lengths are the next", indexedLengthChain, 8, false},
    };
    for (const auto& row : rows) {
        EXPECT_NE(refusal(DescriptionDocument(row.chain(row.deepest + 1))).find("Description node 'N0' takes "),
                  std::string::npos)
            << row.what;
        // Load, connect and read; the best of three against other work on the machine.
        double seconds = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            CNodeMapRef map;
            const std::string why = refusal(DescriptionDocument(row.chain(row.deepest)));
            ASSERT_EQ(why, "") << row.what;
            map._LoadXMLFromString(DescriptionDocument(row.chain(row.deepest)).c_str());
            CameraMemory memory(0x100);
            for (int i = 0; i <= row.deepest; ++i)
                memory.Set32BE(0x10 + 4 * i, 4);
            MemoryPort camera(memory);
            ASSERT_TRUE(map._Connect(&camera, "Device"));
            if (row.floating)
                EXPECT_EQ(CFloatPtr(map._GetNode("N0"))->GetValue(), memory.GetFloatBE(0x10)) << row.what;
            else
                EXPECT_EQ(CIntegerPtr(map._GetNode("N0"))->GetValue(), 4) << row.what;
            seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        EXPECT_LT(seconds, kSecond) << row.what;
    }
}

TEST(DescriptionLinksTest, AGroupOnlyGathersTheNodesItHolds)
{
    // A Group has no value and reads nothing: what it holds costs what it
    // costs outside it.
    auto grouped = [](const std::string& nodes) { return "<Group Comment=\"gathered\">" + nodes + "</Group>\n"; };
    EXPECT_EQ(refusal(DescriptionDocument(registerChain("pAddress", 15))), "");
    EXPECT_EQ(refusal(DescriptionDocument(grouped(registerChain("pAddress", 15)))), "");
    EXPECT_NE(refusal(DescriptionDocument(grouped(registerChain("pAddress", 16)))).find("Description node 'N0' takes "),
              std::string::npos);
}

TEST(DescriptionLinksTest, SeventyThousandRegistersInOneGroupLoad)
{
    // Tens of seconds under the sanitizers: in the long runs (genapi_test_long).
    const char* soak = std::getenv("QUON_SOAK");
    if (!soak || std::string(soak) != "long")
        GTEST_SKIP() << "QUON_SOAK=long runs it";
    std::string many = "<Group Comment=\"gathered\">";
    for (int i = 0; i < 70000; ++i)
        many += "<IntReg Name=\"R" + std::to_string(i) + "\"><Address>" + std::to_string(4 * (i % 64)) +
                "</Address><Length>4</Length><pPort>Device</pPort></IntReg>";
    // Counted as reading what it holds (twice each), this Group was refused.
    EXPECT_EQ(refusal(DescriptionDocument(many + "</Group>")), "");
}

TEST(DescriptionLinksTest, RefusalsNameANodeInAFewWords)
{
    const std::string longName(1000, 'n');
    std::string entries;
    for (int i = 0; i < 1000; ++i)
        entries += "<StructEntry Name=\"E" + std::to_string(i) + "\"><Bit>" + std::to_string(i % 32) + "</Bit></StructEntry>";
    std::string circle;
    for (int i = 0; i < 1000; ++i)
        circle += integer("C" + std::to_string(i), "<pValue>C" + std::to_string((i + 1) % 1000) + "</pValue>");
    const struct {
        const char* what;
        std::string nodes;
        std::string shown;
    } rows[] = {
        {"a structure of many entries",
         "<StructReg Comment=\"s\"><Address>0x10</Address><Length>4</Length><pPort>Gone</pPort>" + entries + "</StructReg>",
         "node 'StructReg holding E0, E1, E2 and 997 more' names 'Gone'"},
        {"a long name", integer(longName, "<pValue>" + longName + "x</pValue>"), "node '" + longName.substr(0, 64) + "...'"},
        {"a long circle", circle, "C0 -> C1 -> C2 -> C3 -> (995 more) -> C999 -> C0"},
    };
    for (const auto& row : rows) {
        const std::string why = refusal(DescriptionDocument(row.nodes));
        EXPECT_NE(why.find(row.shown), std::string::npos) << row.what << ": " << why.substr(0, 400);
        EXPECT_LT(why.size(), 300u) << row.what;
    }
}

TEST(DescriptionLinksTest, KindsTheEngineDoesNotBuildMayBeListedButGiveNoValue)
{
    // The schema's configuration ROM, its keys, feature locks, smart features
    // and plain nodes belong to older cameras; the engine builds no node for them.
    const std::string unbuilt =
        "<ConfRom Name=\"Rom\"><Unit>0</Unit><Address>0x400</Address><Length>0x400</Length><pPort>Device</pPort>"
        "<IntKey Name=\"CommandRegBase\"><Key>0x40</Key></IntKey><TextDesc Name=\"VendorText\"><Key>0x81</Key></TextDesc>"
        "</ConfRom>"
        "<AdvFeatureLock Name=\"Lock\"><Address>0x500</Address><pPort>Device</pPort></AdvFeatureLock>"
        "<SmartFeature Name=\"Smart\"><FeatureID>0</FeatureID><Address>0x600</Address><pPort>Device</pPort></SmartFeature>"
        "<Node Name=\"Plain\"/>\n";
    const char* kinds[][2] = {{"Rom", "ConfRom"}, {"CommandRegBase", "IntKey"}, {"VendorText", "TextDesc"},
                              {"Lock", "AdvFeatureLock"}, {"Smart", "SmartFeature"}, {"Plain", "Node"}};
    {
        const std::string xml = DescriptionDocument(unbuilt);
        ArvGc* gc = arv_gc_new(nullptr, xml.data(), xml.size());
        ASSERT_NE(gc, nullptr);
        for (const auto& [name, kind] : kinds)
            EXPECT_EQ(arv_gc_get_node(gc, name), nullptr) << kind << " is built by the engine now";
        g_object_unref(gc);
    }
    for (const auto& [name, kind] : kinds) {
        // Links that only list or select pass over them, as the engine does.
        const std::string listing = "<Category Name=\"Extra\"><pFeature>" + std::string(name) + "</pFeature></Category>" +
                                    integer("Sel", std::string("<Value>0</Value><pSelected>") + name + "</pSelected>") +
                                    RegisterText("IntReg", "R", "0x10", (std::string("<pInvalidator>") + name + "</pInvalidator>").c_str());
        EXPECT_EQ(refusal(DescriptionDocument(unbuilt + listing)), "") << kind;
        // A value cannot come from one.
        const std::string article = std::string("AEIOU").find(kind[0]) == std::string::npos ? "a " : "an ";
        EXPECT_NE(refusal(DescriptionDocument(unbuilt + integer("BX", std::string("<pValue>") + name + "</pValue>")))
                      .find(std::string("node 'BX' names '") + name + "' in its pValue: " + article + kind +
                            ", which this GenICam engine does not build"),
                  std::string::npos)
            << kind;
    }

    // The standard's own example loads, its root listing the key.
    CNodeMapRef map;
    std::string xml = DescriptionDocument(unbuilt + kWidth);
    xml.replace(xml.find("<Category Name=\"Root\" NameSpace=\"Standard\"/>"),
                std::string("<Category Name=\"Root\" NameSpace=\"Standard\"/>").size(),
                "<Category Name=\"Root\" NameSpace=\"Standard\"><pFeature>CommandRegBase</pFeature>"
                "<pFeature>Width</pFeature></Category>");
    map._LoadXMLFromString(xml.c_str());
    NodeList_t listed;
    map._Ptr()->GetNodes(listed);
    EXPECT_EQ(listed.size(), 2u);  // Root, Width
}
