// The loader bounds what one read costs by counting, for each link, how
// often the engine reads the linked node per read of its owner. Those counts
// are measured here from the engine itself: the linked node is a register of
// its own on a port that counts reads by address, the owner is read once the
// way the engine reads a node inside a chain, and the loader's count must be
// at least what the engine did. An engine that starts to follow a link more
// often fails here before it can make an accepted description read for ever.
#include "CameraMemory.h"
#include "CountingPort.h"
#include "DescriptionText.h"
#include "EngineDevice.h"
#include "GenApi.h"
#include "RegisterDescriptionCheck.h"
#include "ValueLinks.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

constexpr int64_t kLinkedAt = 0x1000;

// L: the linked node, a 4-byte register at its own address.
std::string linkedRegister(const char* kind = "IntReg")
{
    const std::string k = kind;
    return "<" + k + " Name=\"L\"><Address>" + std::to_string(kLinkedAt) +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" +
           (k == "IntReg" ? "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>" : "") + "</" + k + ">\n";
}


// Reads node name once through the engine's own call for its kind.
void readOnce(ArvGc* gc, const char* name, GError** error)
{
    ArvGcNode* node = arv_gc_get_node(gc, name);
    if (ARV_IS_GC_ENUMERATION(node))
        // Its text: the costlier read, the value compared with the entries'.
        arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), error);
    else if (ARV_IS_GC_INTEGER(node))
        arv_gc_integer_get_value(ARV_GC_INTEGER(node), error);
    else if (ARV_IS_GC_FLOAT(node))
        arv_gc_float_get_value(ARV_GC_FLOAT(node), error);
    else if (ARV_IS_GC_STRING(node))
        arv_gc_string_get_value(ARV_GC_STRING(node), error);
    else if (ARV_IS_GC_BOOLEAN(node))
        arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), error);
    else if (ARV_IS_GC_COMMAND(node))
        arv_gc_command_execute(ARV_GC_COMMAND(node), error);
    else if (ARV_IS_GC_REGISTER(node)) {
        char buffer[64];
        arv_gc_register_get(ARV_GC_REGISTER(node), buffer, 4, error);
    } else
        g_set_error(error, ARV_GC_ERROR, ARV_GC_ERROR_INVALID_PVALUE, "no value");
}

}  // namespace

namespace {

struct Row {
    std::string what;
    std::string nodes;        // O, the owner, reading L somehow
    uint32_t linkedValue = 0;  // what L holds: an address, a length, an index
    const char* linkedKind = "IntReg";
};

const std::string kIdx = "<Integer Name=\"Idx\"><Value>0</Value></Integer>\n";

// A register O of kind (or a structure whose entry is O) placed and sized as given.
std::string registerOwner(const std::string& kind, const std::string& place, const std::string& length,
                          const std::string& more)
{
    std::string extra;
    if (kind == "IntReg")
        extra = "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>";
    else if (kind == "MaskedIntReg")
        extra = "<Bit>0</Bit><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>";
    else if (kind == "FloatReg")
        extra = "<Endianess>BigEndian</Endianess>";
    if (kind == "StructReg")
        return "<StructReg Comment=\"S\">" + place + length + more +
               "<AccessMode>RO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess>"
               "<StructEntry Name=\"O\"><Bit>0</Bit></StructEntry></StructReg>\n" + kIdx;
    return "<" + kind + " Name=\"O\">" + place + length + more + "<AccessMode>RO</AccessMode><pPort>Device</pPort>" +
           extra + "</" + kind + ">\n" + kIdx;
}

// Every link of a register, for every kind of register, with and without a pIndex of its own.
std::vector<Row> registerRows()
{
    std::vector<Row> rows;
    const std::string at = "<Address>256</Address>";
    const std::string four = "<Length>4</Length>";
    for (const std::string kind : {"IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register", "StructReg"}) {
        for (const bool indexed : {false, true}) {
            const std::string index = indexed ? "<pIndex Offset=\"4\">Idx</pIndex>" : "";
            const std::string owner = kind + (indexed ? " with pIndex, " : ", ");
            auto row = [&](const std::string& link, const std::string& place, const std::string& length,
                           const std::string& more, uint32_t value) {
                rows.push_back({owner + link, registerOwner(kind, place, length, more), value});
            };
            row("pAddress", "<pAddress>L</pAddress>", four, index, 256);
            row("pLength", at, "<pLength>L</pLength>", index, 4);
            row("nested IntSwissKnife", "<IntSwissKnife Name=\"At\"><pVariable Name=\"X\">L</pVariable><Formula>X</Formula>"
                "</IntSwissKnife>", four, index, 256);
            row("nested Integer", at, four, index + "<Integer Name=\"In\"><pValue>L</pValue></Integer>", 256);
            row("nested IntConverter", at, four, index + "<IntConverter Name=\"In\"><FormulaTo>FROM</FormulaTo>"
                "<FormulaFrom>TO</FormulaFrom><pValue>L</pValue></IntConverter>", 256);
            for (const std::string link : {"pIsAvailable", "pIsImplemented", "pIsLocked", "pSelected", "pInvalidator"})
                row(link, at, four, index + "<" + link + ">L</" + link + ">", 1);
            if (indexed)
                continue;
            row("pIndex", at, four, "<pIndex Offset=\"4\">L</pIndex>", 1);
            row("pIndex with pOffset", at, four, "<pIndex pOffset=\"Idx\">L</pIndex>", 1);
            row("pOffset", at, four, "<pIndex pOffset=\"L\">Idx</pIndex>", 4);
        }
    }
    return rows;
}

// Every link of the nodes that work a value out of others.
std::vector<Row> valueRows()
{
    std::vector<Row> rows;
    for (const std::string kind : {"Integer", "Float"}) {
        auto row = [&](const std::string& link, const std::string& body, uint32_t value) {
            rows.push_back({kind + ", " + link, "<" + kind + " Name=\"O\">" + body + "</" + kind + ">\n" + kIdx, value});
        };
        row("pValue", "<pValue>L</pValue>", 1);
        for (const std::string link : {"pMin", "pMax", "pInc", "pIsAvailable", "pIsImplemented", "pIsLocked", "pSelected",
                                       "pInvalidator"})
            row(link, "<Value>1</Value><" + link + ">L</" + link + ">", 1);
        row("pIndex", "<pIndex>L</pIndex><ValueIndexed Index=\"0\">3</ValueIndexed><ValueDefault>1</ValueDefault>", 0);
        row("pValueIndexed", "<pIndex>Idx</pIndex><pValueIndexed Index=\"0\">L</pValueIndexed><ValueDefault>1</ValueDefault>", 0);
        row("pValueDefault", "<pIndex>Idx</pIndex><ValueIndexed Index=\"1\">3</ValueIndexed><pValueDefault>L</pValueDefault>", 0);
    }
    for (const std::string kind : {"IntSwissKnife", "SwissKnife"})
        for (const std::string formula : {"X", "X+X", "1"})
            rows.push_back({kind + ", pVariable in " + formula,
                            "<" + kind + " Name=\"O\"><pVariable Name=\"X\">L</pVariable><Formula>" + formula + "</Formula></" +
                                kind + ">",
                            1});
    for (const std::string kind : {"IntConverter", "Converter"}) {
        auto row = [&](const std::string& link, const std::string& body) {
            rows.push_back({kind + ", " + link, "<" + kind + " Name=\"O\">" + body + "</" + kind + ">\n" + kIdx, 1});
        };
        row("pValue", "<FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>L</pValue>");
        row("pVariable", "<pVariable Name=\"V\">L</pVariable><FormulaTo>FROM</FormulaTo><FormulaFrom>TO+V</FormulaFrom>"
                         "<pValue>Idx</pValue>");
        row("pVariable in FormulaTo", "<pVariable Name=\"V\">L</pVariable><FormulaTo>FROM+V</FormulaTo><FormulaFrom>TO</FormulaFrom>"
                                      "<pValue>Idx</pValue>");
    }
    rows.push_back({"Boolean, pValue", "<Boolean Name=\"O\"><pValue>L</pValue></Boolean>", 1});
    rows.push_back({"Enumeration, pValue",
                    "<Enumeration Name=\"O\"><EnumEntry Name=\"O_A\"><Value>1</Value></EnumEntry><pValue>L</pValue></Enumeration>", 1});
    // No entry has the value 0: the text read compares with every one.
    rows.push_back({"Enumeration, an entry's pValue",
                    "<Enumeration Name=\"O\"><EnumEntry Name=\"O_A\"><pValue>L</pValue></EnumEntry>"
                    "<EnumEntry Name=\"O_B\"><Value>9</Value></EnumEntry><pValue>Idx</pValue></Enumeration>\n" + kIdx, 1});
    rows.push_back({"String, pValue", "<String Name=\"O\"><pValue>L</pValue></String>", 0, "StringReg"});
    // A command's use is its execution.
    rows.push_back({"Command, pCommandValue",
                    "<Command Name=\"O\"><pValue>Idx</pValue><pCommandValue>L</pCommandValue></Command>" +
                        RegisterText("IntReg", "Idx", "0x200"),
                    1});
    rows.push_back({"Command, pValue", "<Command Name=\"O\"><pValue>L</pValue><CommandValue>1</CommandValue></Command>", 1});
    return rows;
}

// How often one read of O reads L, by the engine and by the loader's count.
struct Counted {
    std::string error;
    int engine = 0;
    uint64_t loader = 0;
};

Counted count(const Row& row)
{
    const std::string xml = DescriptionDocument(row.nodes + linkedRegister(row.linkedKind));
    const engine::UnseenInDocument hidden = engine::RequireRegisterDescription(xml.data(), xml.size());
    ArvDevice* device = engine::NewPortDevice();
    ArvGc* gc = arv_gc_new(device, xml.data(), xml.size());
    // As the node map sets it up.
    arv_gc_set_range_check_policy(gc, ARV_RANGE_CHECK_POLICY_ENABLE);
    arv_gc_set_access_check_policy(gc, ARV_ACCESS_CHECK_POLICY_ENABLE);
    arv_gc_set_register_cache_policy(gc, ARV_REGISTER_CACHE_POLICY_DISABLE);
    CameraMemory memory(0x2000);
    memory.Set32BE(kLinkedAt, row.linkedValue);
    CountingPort port(memory);
    engine::SetPort(device, &port);
    Counted counted;
    GError* error = nullptr;
    readOnce(gc, "O", &error);
    if (error) {
        counted.error = error->message ? error->message : "?";
        g_error_free(error);
    }
    counted.engine = port.readsAt[kLinkedAt];
    const engine::ValueLinks links(gc, hidden);
    counted.loader = links.TimesRead(links.IndexOf(arv_gc_get_node(gc, "O")), links.IndexOf(arv_gc_get_node(gc, "L")));
    g_object_unref(gc);
    g_object_unref(device);
    return counted;
}

}  // namespace

TEST(EngineReadWeightsTest, TheLoaderCountsEveryReadTheEngineMakes)
{
    std::vector<Row> rows = registerRows();
    for (Row& row : valueRows())
        rows.push_back(std::move(row));
    int followed = 0;
    for (const Row& row : rows) {
        const Counted counted = count(row);
        EXPECT_EQ(counted.error, "") << row.what;
        EXPECT_GE(counted.loader, static_cast<uint64_t>(counted.engine))
            << row.what << ": the engine reads L " << counted.engine << " times, the loader counts " << counted.loader;
        followed += counted.engine > 0;
    }
    // The rows reach what they test: most links are followed.
    EXPECT_GT(followed, 60);
}
