// A check of a node's access (is it implemented, available, locked) works
// out the node's pIsImplemented, pIsAvailable and pIsLocked formulas, and
// the loader counts what that reads so that a call pays for it. The counts
// are measured here from the node map with its register cache off: each
// access link of one node, of every kind that has them, names a register L
// of its own on a port that counts reads by address; the node's access is
// asked once, then the node is read as a caller reads it (its access, then
// its value), and the loader's count of L's reads must be at least what was
// done. An engine that starts to work the access out more often fails here.
#include "AccessCost.h"
#include "DescriptionText.h"
#include "GenApi.h"
#include "LinkCounting.h"
#include "ValueLinks.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {


struct Row {
    std::string what;
    std::string nodes;  // the node named O (or its entry O_A) over W, with links to L
    std::string asked = "O";
};

std::vector<Row> rows()
{
    std::vector<Row> rows;
    for (const std::string link : {"pIsImplemented", "pIsAvailable", "pIsLocked"}) {
        const std::string linked = "<" + link + ">L</" + link + ">";
        const std::string body = "<pValue>W</pValue>" + linked;
        rows.push_back({"Integer, " + link, "<Integer Name=\"O\">" + body + "</Integer>"});
        rows.push_back({"Float, " + link, "<Float Name=\"O\">" + body + "</Float>"});
        rows.push_back({"Boolean, " + link, "<Boolean Name=\"O\">" + body + "</Boolean>"});
        rows.push_back({"Command, " + link, "<Command Name=\"O\">" + body + "<CommandValue>1</CommandValue></Command>"});
        rows.push_back({"Enumeration, " + link,
                        "<Enumeration Name=\"O\"><EnumEntry Name=\"O_A\"><Value>4</Value></EnumEntry>" + body +
                            "</Enumeration>"});
        rows.push_back({"IntReg, " + link, RegisterText("IntReg", "O", "0x300", linked.c_str())});
        rows.push_back({"StringReg, " + link, "<StringReg Name=\"O\"><Address>0x400</Address><Length>16</Length>"
                                              "<AccessMode>RW</AccessMode><pPort>Device</pPort>" + linked + "</StringReg>"});
        rows.push_back({"Integer with a selector, " + link,
                        "<Integer Name=\"O\">" + body + "<pSelected>W</pSelected></Integer>"});
        rows.push_back({"Integer over an Integer with the link, " + link,
                        "<Integer Name=\"O\"><pValue>M</pValue></Integer><Integer Name=\"M\">" + body + "</Integer>"});
        if (link != "pIsLocked")
            rows.push_back({"an Enumeration's entry, " + link,
                            "<Enumeration Name=\"O\"><EnumEntry Name=\"O_A\">" + linked +
                                "<Value>4</Value></EnumEntry><pValue>W</pValue></Enumeration>",
                            "O_A"});
    }
    return rows;
}

struct Counted {
    int access = 0;     // L's reads of one check of the access
    int read = 0;       // of a read as a caller makes it
    uint64_t loaderAccess = 0;
    uint64_t loaderValue = 0;
};

Counted count(const Row& row)
{
    const std::string xml = DescriptionDocument(row.nodes + CountedRegisters());
    Counted counted;
    CountingCamera camera(xml, 1);  // L: implemented, available and locked
    CNodeMapRef& map = camera.map;
    // An entry is found through its enumeration.
    INode* node = map._GetNode(row.asked.c_str());
    if (!node)
        if (auto* enumeration = dynamic_cast<IEnumeration*>(map._GetNode("O")))
            if (IEnumEntry* entry = enumeration->GetEntryByName(row.asked.c_str()))
                node = entry->GetNode();
    EXPECT_NE(node, nullptr) << row.what;
    if (!node)
        return counted;
    node->GetAccessMode();
    counted.access = camera.ReadsOfL();
    camera.port.readsAt.clear();
    try {
        dynamic_cast<IValue*>(node)->ToString();
    } catch (const GenICam::GenericException&) {
        // Not readable, or not as text: after its checks' reads.
    }
    counted.read = camera.ReadsOfL();

    const LoaderWeights weights(xml);
    const uint32_t asked = weights.IndexOf(row.asked, "O");
    EXPECT_NE(asked, engine::ValueLinks::kNone) << row.what;
    if (asked == engine::ValueLinks::kNone)
        return counted;
    counted.loaderAccess = engine::AccessReads(weights.Links(), weights.ReadsOfL())[asked];
    counted.loaderValue = weights.ReadsOfL()[asked];
    return counted;
}

}  // namespace

TEST(EngineAccessWeightsTest, TheLoaderCountsEveryReadAnAccessCheckMakes)
{
    for (const Row& row : rows()) {
        const Counted counted = count(row);
        if (row.what.rfind("Integer over", 0) != 0) {
            EXPECT_GE(counted.access, 1) << row.what << ": the row reaches its link";
        }
        EXPECT_GE(counted.loaderAccess, static_cast<uint64_t>(counted.access))
            << row.what << ": a check of the access reads L " << counted.access << " times, the loader counts "
            << counted.loaderAccess;
        EXPECT_GE(counted.loaderAccess + counted.loaderValue, static_cast<uint64_t>(counted.read))
            << row.what << ": a read reads L " << counted.read << " times, the loader counts " << counted.loaderAccess
            << " for its access and " << counted.loaderValue << " for its value";
    }
}
