// Every link of a description names a node that is there, of the kind the
// link needs, and every value costs a bounded number of node reads: anything
// else is refused at loading, with the node and the name in the text.
#include "CameraMemory.h"
#include "DescriptionText.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "RegisterLengthGuard.h"

#include <gtest/gtest.h>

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
