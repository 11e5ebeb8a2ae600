// The loader bounds what one write costs by counting the ranges worked out
// on the way down a pValue chain. The counts are measured here from the
// node map with its register cache off, the engine doing the write: the
// range, access and step links of one level name a register L of their own
// on a port that counts reads by address, the head is written once, and the
// loader's count of L's reads for that write must be at least what was done.
// An engine that starts to work out more per level fails here.
#include "DescriptionText.h"
#include "GenApi.h"
#include "LinkCounting.h"
#include "ValueLinks.h"
#include "WriteCost.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {


struct Row {
    std::string what;
    std::string nodes;  // O, the head, over W, with links to L
    // The write lands; else it is refused once L was read (a lock of 4 is
    // on; a flag's 1 is below a minimum of 4).
    bool lands = true;
};

std::string node(const std::string& kind, const std::string& name, const std::string& body)
{
    return "<" + kind + " Name=\"" + name + "\">" + body + "</" + kind + ">";
}

std::string converter(const std::string& name, const std::string& next, const std::string& more = "")
{
    return node("IntConverter", name, more + "<FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>" + next + "</pValue>");
}

std::vector<Row> rows()
{
    std::vector<Row> rows;
    for (const std::string kind : {"Integer", "Float"}) {
        for (const std::string link : {"pMin", "pMax", "pInc", "pIsAvailable", "pIsImplemented", "pIsLocked"}) {
            const std::string linked = "<" + link + ">L</" + link + ">";
            const bool lands = link != "pIsLocked";
            rows.push_back({kind + ", " + link + " of the head", node(kind, "O", "<pValue>W</pValue>" + linked), lands});
            rows.push_back({kind + ", " + link + " two levels down",
                             node(kind, "O", "<pValue>P</pValue>") + node(kind, "P", "<pValue>M</pValue>") +
                                 node(kind, "M", "<pValue>W</pValue>" + linked)});
        }
        rows.push_back({kind + ", a range of its own at every level",
                        node(kind, "O", "<pValue>P</pValue><pMin>L</pMin><pMax>L</pMax>") +
                            node(kind, "P", "<pValue>W</pValue><pMin>L</pMin><pMax>L</pMax>")});
    }
    const std::string m = node("Integer", "M", "<pValue>W</pValue><pMin>L</pMin><pMax>L</pMax>");
    rows.push_back({"Boolean over a ranged Integer", node("Boolean", "O", "<pValue>M</pValue>") + m, false});
    rows.push_back({"Command over a ranged Integer", node("Command", "O", "<pValue>M</pValue><CommandValue>4</CommandValue>") + m});
    rows.push_back({"Command with pCommandValue", node("Command", "O", "<pValue>W</pValue><pCommandValue>L</pCommandValue>")});
    rows.push_back({"Enumeration over a ranged Integer",
                    node("Enumeration", "O", "<EnumEntry Name=\"O_A\"><Value>4</Value></EnumEntry><pValue>M</pValue>") + m});
    rows.push_back({"IntConverter over a ranged Integer", converter("O", "M") + m});
    rows.push_back({"IntConverter over an IntConverter over a ranged Integer", converter("O", "P") + converter("P", "M") + m});
    rows.push_back({"IntConverter with a variable",
                    node("IntConverter", "O", "<pVariable Name=\"V\">L</pVariable><FormulaTo>FROM</FormulaTo>"
                                              "<FormulaFrom>TO+V-V</FormulaFrom><pValue>W</pValue>")});
    return rows;
}

void writeOnce(INode* head)
{
    if (auto* integer = dynamic_cast<IInteger*>(head))
        integer->SetValue(4);
    else if (auto* number = dynamic_cast<IFloat*>(head))
        number->SetValue(4);
    else if (auto* flag = dynamic_cast<IBoolean*>(head))
        flag->SetValue(true);
    else if (auto* command = dynamic_cast<ICommand*>(head))
        command->Execute();
    else if (auto* enumeration = dynamic_cast<IEnumeration*>(head))
        enumeration->SetIntValue(4);
}

struct Counted {
    std::string error;
    int done = 0;
    uint64_t loader = 0;
};

Counted count(const Row& row)
{
    const std::string xml = DescriptionDocument(row.nodes + CountedRegisters());
    Counted counted;
    CountingCamera camera(xml, 4);  // L: a minimum, a maximum and a step that 4 passes, a true flag
    CNodeMapRef& map = camera.map;
    try {
        writeOnce(map._GetNode("O"));
    } catch (const GenICam::GenericException& e) {
        counted.error = e.GetDescription();
    }
    counted.done = camera.ReadsOfL();

    const LoaderWeights weights(xml);
    counted.loader = engine::WriteReads(weights.Links(), weights.ReadsOfL())[weights.IndexOf("O")];
    return counted;
}

}  // namespace

TEST(EngineWriteWeightsTest, TheLoaderCountsEveryReadAWriteMakes)
{
    int followed = 0;
    for (const Row& row : rows()) {
        const Counted counted = count(row);
        EXPECT_EQ(counted.error.empty(), row.lands) << row.what << ": " << counted.error;
        EXPECT_GE(counted.loader, static_cast<uint64_t>(counted.done))
            << row.what << ": a write reads L " << counted.done << " times, the loader counts " << counted.loader;
        followed += counted.done > 0;
    }
    // The rows reach what they test: most links are followed.
    EXPECT_GE(followed, 20);
}

// A chain whose register is read-only is refused at its head before
// anything is worked out; its write costs nothing below the head.
TEST(EngineWriteWeightsTest, AWriteToAReadOnlyChainWorksNothingOut)
{
    const Row row{"ranged Integer over a read-only register",
                  node("Integer", "O", "<pValue>M</pValue>") +
                      node("Integer", "M", "<pValue>R</pValue><pMin>L</pMin><pMax>L</pMax>") +
                      RegisterText("IntReg", "R", "0x300", "", "RO")};
    const Counted counted = count(row);
    EXPECT_NE(counted.error, "");
    EXPECT_EQ(counted.done, 0);
    EXPECT_EQ(counted.loader, 0u);
}

// Levels with only one end of a range each ask the level below for the
// other end alone: the loader's count grows with the chain as the engine's
// reads do, not with the square of its length.
TEST(EngineWriteWeightsTest, AChainOfOneEndedRangesIsCountedAsTheEngineReadsIt)
{
    for (const std::string link : {"pMax", "pMin"}) {
        for (int levels : {1, 2, 4, 8, 16}) {
            std::string nodes;
            for (int i = 0; i < levels; ++i) {
                const std::string next = i + 1 == levels ? "W" : "P" + std::to_string(i + 1);
                nodes += node("Integer", i == 0 ? "O" : "P" + std::to_string(i),
                              "<pValue>" + next + "</pValue><" + link + ">L</" + link + ">");
            }
            const Counted counted = count({link + " only, " + std::to_string(levels) + " levels", nodes});
            SCOPED_TRACE(link + " only, " + std::to_string(levels) + " levels");
            EXPECT_EQ(counted.error, "");
            EXPECT_GE(counted.loader, static_cast<uint64_t>(counted.done));
            // The node map's own check of the step reads the head's minimum once more.
            EXPECT_LE(counted.loader, static_cast<uint64_t>(counted.done) + 1);
        }
    }
}
