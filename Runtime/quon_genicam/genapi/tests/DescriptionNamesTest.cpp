// Names longer than the loader takes are refused at loading, wherever the
// description gives one: a node's name and every link's text. The engine
// hashes a name at each link it follows: 127 KB names made a description of
// 6 MB take 10 s to load. Long texts that are not names still load.
#include "DescriptionText.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "RegisterDescriptionCheck.h"

#include <gtest/gtest.h>

#include <string>

using namespace GenApi;
using namespace quon::genicam::testing;
using GenApi::engine::kLongestName;

namespace {

// A name of length bytes that starts with its letter.
std::string nameOf(char letter, size_t length)
{
    return std::string(length, letter);
}

std::string shown(char letter)
{
    return "'" + nameOf(letter, 64) + "...'";
}

std::string integer(const std::string& name, const std::string& inside)
{
    return "<Integer Name=\"" + name + "\">" + inside + "</Integer>\n";
}

// The exception's text, or "" when nothing was thrown.
std::string refusal(const std::string& xml)
{
    try {
        CNodeMapRef map;
        map._LoadXMLFromString(xml.c_str());
    } catch (const GenICam::InvalidArgumentException& e) {
        return e.GetDescription();
    } catch (const GenICam::RuntimeException& e) {
        return std::string("runtime: ") + e.GetDescription();
    }
    return "";
}

}  // namespace

TEST(DescriptionNamesTest, NamesLongerThanTheBoundAreRefusedWithTheNodeNamed)
{
    const std::string over = nameOf('A', kLongestName + 1);
    const std::string knife = "<pVariable Name=\"X\">Value</pVariable><Formula>X</Formula>";
    const std::string value = integer("Value", "<Value>5</Value>");
    // An entity of 400 bytes used three times inside another one.
    const std::string entities = "<!DOCTYPE RegisterDescription [<!ENTITY part \"" + nameOf('A', 400) +
                                 "\"><!ENTITY whole \"&part;&part;&part;\">]>\n";
    const struct {
        const char* what;
        std::string nodes;
        std::string refused;
    } rows[] = {
        {"a node's name", integer(over, "<Value>1</Value>"), "Integer named " + shown('A')},
        {"a value link", integer("Head", "<pValue>" + over + "</pValue>"), "node 'Head' names " + shown('A') + " in its pValue"},
        {"an address link",
         "<IntReg Name=\"Reg\"><pAddress>" + over +
             "</pAddress><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>\n",
         "node 'Reg' names " + shown('A') + " in its pAddress"},
        {"a formula variable's link", "<IntSwissKnife Name=\"Knife\"><pVariable Name=\"X\">" + over +
                                          "</pVariable><Formula>X</Formula></IntSwissKnife>\n" + value,
         "node 'Knife' names " + shown('A') + " in its pVariable"},
        {"a formula variable's name", "<IntSwissKnife Name=\"Knife\"><pVariable Name=\"" + over +
                                          "\">Value</pVariable><Formula>1</Formula></IntSwissKnife>\n" + value,
         "pVariable named " + shown('A')},
        {"an index's offset", integer("Indexed", "<pIndex pOffset=\"" + over + "\">Value</pIndex><ValueIndexed Index=\"0\">1</ValueIndexed><ValueDefault>2</ValueDefault>") + value,
         "pIndex names " + shown('A') + " in its pOffset"},
        {"a selected feature", integer("Selector", "<Value>0</Value><pSelected>" + over + "</pSelected>"),
         "node 'Selector' names " + shown('A') + " in its pSelected"},
        {"a category's feature", "<Category Name=\"More\"><pFeature>" + over + "</pFeature></Category>\n",
         "node 'More' names " + shown('A') + " in its pFeature"},
        // The engine expands no entity a document declares: refused before
        // any name is made of one.
        {"a name made of entities", integer("&whole;", "<Value>1</Value>"), "runtime: GenICam description is not valid XML: Entity 'whole' not defined"},
        {"a link made of entities", integer("Head", "<pValue>&whole;</pValue>"), "runtime: GenICam description is not valid XML: Entity 'whole' not defined"},
    };
    for (const auto& row : rows) {
        std::string xml = DescriptionDocument(row.nodes);
        if (row.nodes.find('&') != std::string::npos)
            xml.insert(xml.find("<RegisterDescription"), entities);
        const std::string text = refusal(xml);
        EXPECT_NE(text.find(row.refused), std::string::npos) << row.what << ": " << text.substr(0, 300);
        if (row.nodes.find('&') == std::string::npos) {
            EXPECT_NE(text.find("longer than 1024 bytes"), std::string::npos) << row.what;
        }
        EXPECT_LT(text.size(), 400u) << row.what << ": the message shows the start of the name";
    }
}

TEST(DescriptionNamesTest, NamesAtTheBoundAndLongTextsThatAreNoNamesLoad)
{
    // A register named with the longest name, reached by a category, a
    // formula variable and a value; tooltips and formulas are no names.
    const std::string longest = nameOf('L', kLongestName);
    const std::string prose(8 * kLongestName, 'p');
    std::string formula = "0";
    for (int i = 0; i < 1000; ++i)
        formula += "+X";
    const std::string xml = DescriptionDocument(
        "<Category Name=\"Features\"><pFeature>" + longest + "</pFeature></Category>\n" +
        integer("Head", "<ToolTip>" + prose + "</ToolTip><Description>" + prose + "</Description><pValue>Knife</pValue>") +
        "<IntSwissKnife Name=\"Knife\"><pVariable Name=\"X\">" + longest + "</pVariable><Formula>" + formula +
        "</Formula></IntSwissKnife>\n" + integer("Direct", "<pValue>" + longest + "</pValue>") +
        RegisterText("IntReg", longest.c_str(), "0x10"));
    CameraMemory memory(0x100);
    memory.Set32BE(0x10, 3);
    MemoryPort camera(memory);
    CNodeMapRef map;
    ASSERT_NO_THROW(map._LoadXMLFromString(xml.c_str()));
    ASSERT_TRUE(map._Connect(&camera, "Device"));
    EXPECT_EQ(CIntegerPtr(map._GetNode("Head"))->GetValue(), 3000);
    EXPECT_EQ(CIntegerPtr(map._GetNode("Direct"))->GetValue(), 3);
    EXPECT_EQ(CIntegerPtr(map._GetNode(longest.c_str()))->GetValue(), 3);
}
