// What one access costs is bounded for every shape of description the
// engine reads, measured rather than listed: each shape of the table (every
// link and node kind the engine builds in doubling and tripling chains,
// fan-out over entries and over many links of one kind, formulas and their
// Expressions, the length checks the loader runs before an access) is grown
// by doubling until the loader refuses it, the edge found by bisection. The
// deepest accepted shape must load and read every node in bounded time, and
// each write, execution and a walk reading every node, each one call under
// its own budget, must end in under a second (at the budget or not); the
// first refused one is read by the bare engine, and a refusal for cost where
// the engine reads in milliseconds is a false refusal.
#include "CallBudget.h"
#include "CameraMemory.h"
#include "DescriptionText.h"
#include "EngineDevice.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "NodeOperations.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace GenApi;
using namespace quon::genicam::testing;

namespace {

constexpr double kSecond = kCpuSecond;
// Below this the bare engine reads a refused shape in "milliseconds": 65,536
// node reads of the cheapest kind take it over 20 ms.
constexpr double kFalseRefusal = 0.005;

struct Clock {
    using time_point = double;
    static double now() { return ThreadCpuSeconds(); }
};

double since(double start)
{
    return Clock::now() - start;
}

std::string num(int i)
{
    return std::to_string(i);
}

// A register of kind named name, at a place, of a length; every word of the
// test camera holds 4, so an address, an index and a length read from one are 4.
std::string reg(const std::string& kind, const std::string& name, const std::string& place,
                const std::string& length = "<Length>4</Length>", const std::string& more = "")
{
    std::string extra = "<Endianess>BigEndian</Endianess>";
    if (kind == "IntReg")
        extra = "<Sign>Unsigned</Sign>" + extra;
    else if (kind == "MaskedIntReg")
        extra = "<Bit>2</Bit><Sign>Unsigned</Sign>" + extra;
    else if (kind == "StringReg" || kind == "Register")
        extra = "";
    if (kind == "StructReg")
        return "<StructReg Comment=\"s\">" + place + length + more +
               "<AccessMode>RO</AccessMode><pPort>Device</pPort>" + extra + "<StructEntry Name=\"" + name +
               "\"><Bit>2</Bit></StructEntry></StructReg>\n";
    return "<" + kind + " Name=\"" + name + "\">" + place + length + more + "<AccessMode>RO</AccessMode><pPort>Device</pPort>" +
           extra + "</" + kind + ">\n";
}

const std::string kAt = "<Address>0x10</Address>";

std::string leaf(const std::string& name)
{
    return reg("IntReg", name, kAt);
}

// N0 .. N(n-1), each made by level(i, "N(i+1)"), over the leaf N(n).
std::string chain(int n, const std::function<std::string(int, const std::string&)>& level)
{
    std::string nodes;
    for (int i = 0; i < n; ++i)
        nodes += level(i, "N" + num(i + 1));
    return nodes + leaf("N" + num(n));
}

std::string knife(const std::string& kind, const std::string& name, const std::vector<std::string>& variables,
                  const std::string& formula, const std::string& more = "")
{
    std::string body;
    for (size_t v = 0; v < variables.size(); ++v)
        body += "<pVariable Name=\"V" + std::to_string(v) + "\">" + variables[v] + "</pVariable>";
    return "<" + kind + " Name=\"" + name + "\">" + body + more + "<Formula>" + formula + "</Formula></" + kind + ">\n";
}

// A doubling chain of formulas H0 .. H(depth-1) over the leaf H(depth): H0 takes about 2^(depth+1) reads.
std::string doublingHead(int depth, const std::string& prefix = "H")
{
    std::string nodes;
    for (int i = 0; i < depth; ++i) {
        const std::string next = prefix + num(i + 1);
        nodes += knife("IntSwissKnife", prefix + num(i), {next, next}, "V0+V1");
    }
    return nodes + leaf(prefix + num(depth));
}

// A doubling chain of formulas H0 .. H(depth-1) over the node H(depth) that below describes.
std::string doublingOver(int depth, const std::string& below)
{
    std::string nodes;
    for (int i = 0; i < depth; ++i) {
        const std::string next = "H" + num(i + 1);
        nodes += knife("IntSwissKnife", "H" + num(i), {next, next}, "V0+V1");
    }
    return nodes + below;
}

// n <Address> elements of 0, and one at the test camera's word.
std::string addresses(int n)
{
    std::string place = kAt;
    for (int i = 1; i < n; ++i)
        place += "<Address>0x0</Address>";
    return place;
}

// An Integer named name picking one of n indexed values by the word at kAt.
std::string indexedValues(const std::string& name, int n)
{
    std::string body = "<pIndex>" + name + "Idx</pIndex>";
    for (int i = 0; i < n; ++i)
        body += "<ValueIndexed Index=\"" + num(i + 100) + "\">" + num(i) + "</ValueIndexed>";
    return "<Integer Name=\"" + name + "\">" + body + "<ValueDefault>4</ValueDefault></Integer>\n" + leaf(name + "Idx");
}

std::string terms(int n, const std::string& term = "V0")
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += (i ? "+" : "") + term;
    return text;
}

struct Shape {
    std::string what;
    std::function<std::string(int)> nodes;
    int cap;  // grown no further
    // In every run; the others (more kinds of one family) in the long runs.
    bool everyRun = true;
    // Each node read; else only the last one named. Many nodes over one
    // costly node cost their number times a read, whatever the loader does.
    bool readEveryNode = true;
    // Loaded up to its cap: the engine reads it in milliseconds.
    bool loadsToCap = false;
};

// Kinds whose rows run in the long runs only: the first kind of each family runs every time.
bool longRunsOnly(const std::string& kind)
{
    for (const char* other : {"MaskedIntReg", "FloatReg", "StringReg", "Register", "StructReg", "Float", "Boolean", "String",
                              "Enumeration", "SwissKnife", "Converter"})
        if (kind == other)
            return true;
    return false;
}

// Every shape, sized by n.
std::vector<Shape> shapes()
{
    std::vector<Shape> rows;
    // Registers finding their place or length through the next one.
    for (const std::string kind : {"IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register", "StructReg"}) {
        rows.push_back({kind + " chain by pAddress", [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                return reg(kind, "N" + num(i), "<pAddress>" + next + "</pAddress>");
                            });
                        }, 512, kind == "StructReg" || !longRunsOnly(kind)});
        rows.push_back({kind + " chain by pIndex", [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                return reg(kind, "N" + num(i), kAt + "<pIndex Offset=\"4\">" + next + "</pIndex>");
                            });
                        }, 512, !longRunsOnly(kind)});
        rows.push_back({kind + " chain by a nested address formula", [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                return reg(kind, "N" + num(i), knife("IntSwissKnife", "A" + num(i), {next}, "V0"));
                            });
                        }, 512, !longRunsOnly(kind)});
        rows.push_back({kind + " chain by pIndex's pOffset", [kind](int n) {
                            return "<Integer Name=\"Idx\"><Value>1</Value></Integer>" +
                                   chain(n, [&](int i, const std::string& next) {
                                       return reg(kind, "N" + num(i), kAt + "<pIndex pOffset=\"" + next + "\">Idx</pIndex>");
                                   });
                        }, 512, !longRunsOnly(kind)});
    }
    // Lengths the camera decides: the loader works each out before an access.
    rows.push_back({"IntReg chain by pLength (lengths checked before each access)", [](int n) {
                        return chain(n, [](int i, const std::string& next) {
                            return reg("IntReg", "N" + num(i), kAt, "<pLength>" + next + "</pLength>");
                        });
                    }, 512});
    rows.push_back({"indexed IntReg chain by pLength", [](int n) {
                        return "<Integer Name=\"Idx\"><Value>1</Value></Integer>" +
                               chain(n, [](int i, const std::string& next) {
                                   return reg("IntReg", "N" + num(i), kAt + "<pIndex Offset=\"4\">Idx</pIndex>",
                                              "<pLength>" + next + "</pLength>");
                               });
                    }, 512});
    rows.push_back({"StringReg whose length is a chain of n lengths over a 2^11-read address", [](int n) {
                        std::string nodes = reg("StringReg", "S", kAt, "<pLength>L0</pLength>");
                        for (int i = 0; i < n; ++i)
                            nodes += reg("IntReg", "L" + num(i), kAt, "<pLength>L" + num(i + 1) + "</pLength>");
                        return nodes + reg("IntReg", "L" + num(n), "<pAddress>H0</pAddress>") + doublingHead(10);
                    }, 512});
    // Nodes that work a value out of others.
    for (const std::string kind : {"Integer", "Float", "Boolean", "String", "Enumeration"})
        rows.push_back({kind + " chain by pValue", [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                const std::string entry =
                                    kind == "Enumeration" ? "<EnumEntry Name=\"E" + num(i) + "\"><Value>4</Value></EnumEntry>" : "";
                                return "<" + kind + " Name=\"N" + num(i) + "\">" + entry + "<pValue>" + next + "</pValue></" +
                                       kind + ">\n";
                            });
                        }, 512, !longRunsOnly(kind)});
    for (const std::string kind : {"Integer", "Float"})
        rows.push_back({"indexed " + kind + " chain: pIndex and every pValueIndexed and pValueDefault on the next",
                        [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                std::string body = "<pIndex>" + next + "</pIndex>";
                                for (int v = 0; v < 4; ++v)
                                    body += "<pValueIndexed Index=\"" + num(v * 2) + "\">" + next + "</pValueIndexed>";
                                return "<" + kind + " Name=\"N" + num(i) + "\">" + body + "<pValueDefault>" + next +
                                       "</pValueDefault></" + kind + ">\n";
                            });
                        }, 512, !longRunsOnly(kind)});
    rows.push_back({"Boolean chain with a formula variable on the next", [](int n) {
                        return chain(n, [](int i, const std::string& next) {
                            return "<Boolean Name=\"N" + num(i) + "\"><pValue>" + next + "</pValue><pVariable Name=\"X\">" +
                                   next + "</pVariable></Boolean>\n";
                        });
                    }, 512});
    for (const std::string kind : {"IntSwissKnife", "SwissKnife"}) {
        rows.push_back({kind + " doubling chain", [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                return knife(kind, "N" + num(i), {next, next}, "V0+V1");
                            });
                        }, 512, !longRunsOnly(kind)});
        rows.push_back({kind + " tripling chain", [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                return knife(kind, "N" + num(i), {next, next, next}, "V0+V1+V2");
                            });
                        }, 512, !longRunsOnly(kind)});
    }
    for (const std::string kind : {"IntConverter", "Converter"})
        rows.push_back({kind + " doubling chain by pValue and pVariable", [kind](int n) {
                            return chain(n, [&](int i, const std::string& next) {
                                return "<" + kind + " Name=\"N" + num(i) + "\"><pVariable Name=\"V\">" + next +
                                       "</pVariable><FormulaTo>FROM</FormulaTo><FormulaFrom>TO+V</FormulaFrom><pValue>" + next +
                                       "</pValue></" + kind + ">\n";
                            });
                        }, 512, !longRunsOnly(kind)});
    rows.push_back({"Command over a doubling chain of n", [](int n) {
                        return "<Command Name=\"C\"><pValue>H0</pValue><pCommandValue>H0</pCommandValue></Command>\n" +
                               doublingHead(n);
                    }, 64});
    // Fan-out.
    rows.push_back({"Enumeration of n entries, each valued by a 2^9-read formula", [](int n) {
                        std::string entries;
                        for (int i = 0; i < n; ++i)
                            entries += "<EnumEntry Name=\"E" + num(i) + "\"><pValue>H0</pValue></EnumEntry>";
                        return "<Enumeration Name=\"En\">" + entries + "<pValue>V</pValue></Enumeration>\n" + leaf("V") +
                               doublingHead(8);
                    }, 8192});
    rows.push_back({"Enumeration of n entries, each available by a register whose length is a 2^11-read address",
                    [](int n) {
                        std::string entries, available;
                        for (int i = 0; i < n; ++i) {
                            entries += "<EnumEntry Name=\"E" + num(i) + "\"><pIsAvailable>B" + num(i) +
                                       "</pIsAvailable><Value>" + num(i) + "</Value></EnumEntry>";
                            available += reg("IntReg", "B" + num(i), kAt, "<pLength>L</pLength>");
                        }
                        return "<Enumeration Name=\"En\">" + entries + "<pValue>V</pValue></Enumeration>\n" + leaf("V") +
                               available + reg("IntReg", "L", "<pAddress>H0</pAddress>") + doublingHead(10);
                    }, 8192});
    rows.push_back({"IntSwissKnife of n variables on a 2^9-read formula", [](int n) {
                        std::vector<std::string> variables(n, "H0");
                        std::string formula;
                        for (int i = 0; i < n; ++i)
                            formula += (i ? "+V" : "V") + num(i);
                        return knife("IntSwissKnife", "K", variables, formula) + doublingHead(8);
                    }, 8192});
    rows.push_back({"Integer picking one of n values, each a 2^12-read formula", [](int n) {
                        std::string body = "<pIndex>V</pIndex>";
                        for (int i = 0; i < n; ++i)
                            body += "<pValueIndexed Index=\"" + num(i) + "\">H0</pValueIndexed>";
                        return "<Integer Name=\"I\">" + body + "<pValueDefault>H0</pValueDefault></Integer>\n" + leaf("V") +
                               doublingHead(11);
                    }, 4096});
    rows.push_back({"Category of n features and a Group of n registers", [](int n) {
                        std::string features, grouped;
                        for (int i = 0; i < n; ++i) {
                            features += "<pFeature>R" + num(i) + "</pFeature>";
                            grouped += leaf("R" + num(i));
                        }
                        return "<Category Name=\"Cat\">" + features + "</Category>\n<Group Comment=\"g\">" + grouped +
                               "</Group>\n";
                    }, 8192});
    // Formulas.
    rows.push_back({"IntSwissKnife using a 1,001-term Expression n times", [](int n) {
                        return knife("IntSwissKnife", "K", {"V"}, terms(n, "E"),
                                     "<Expression Name=\"E\">" + terms(1001) + "</Expression>") +
                               leaf("V");
                    }, 16384});
    rows.push_back({"doubling chain of 12 over a formula of n terms", [](int n) {
                        return chain(12, [n](int i, const std::string& next) {
                                   return i + 1 == 12 ? knife("IntSwissKnife", "N" + num(i), {"W"}, terms(n))
                                                      : knife("IntSwissKnife", "N" + num(i), {next, next}, "V0+V1");
                               }) +
                               leaf("W");
                    }, 1 << 20});
    rows.push_back({"Converter whose formula has n terms", [](int n) {
                        return "<Converter Name=\"C\"><pVariable Name=\"V0\">W</pVariable><FormulaTo>FROM</FormulaTo>"
                               "<FormulaFrom>" + terms(n) + "</FormulaFrom><pValue>W</pValue></Converter>\n" + leaf("W");
                    }, 1 << 21});
    rows.push_back({"Expressions of Expressions n deep, each doubling", [](int n) {
                        std::string expressions = "<Expression Name=\"E0\">V0+V0</Expression>";
                        for (int i = 1; i <= n; ++i)
                            expressions += "<Expression Name=\"E" + num(i) + "\">E" + num(i - 1) + "+E" + num(i - 1) +
                                           "</Expression>";
                        return knife("IntSwissKnife", "K", {"W"}, "E" + num(n), expressions) + leaf("W");
                    }, 32});
    // Elements the engine walks over on each read besides the nodes it reads.
    rows.push_back({"64 Integers over one IntReg of n <Address> elements", [](int n) {
                        std::string nodes = reg("IntReg", "R", addresses(n));
                        for (int i = 0; i < 64; ++i)
                            nodes += "<Integer Name=\"N" + num(i) + "\"><pValue>R</pValue></Integer>\n";
                        return nodes;
                    }, 1 << 17, true, false});
    rows.push_back({"an IntReg of n <Address> elements read through 15 doubling levels", [](int n) {
                        return doublingOver(15, reg("IntReg", "H15", addresses(n)));
                    }, 16384});
    rows.push_back({"an Integer of n ValueIndexed read through 12 doubling levels", [](int n) {
                        return doublingOver(12, indexedValues("H12", n));
                    }, 1 << 16});
    rows.push_back({"n Integers on the head of a pValue chain as deep as the loader takes", [](int n) {
                        std::string nodes;
                        for (int i = 0; i < n; ++i)
                            nodes += "<Integer Name=\"M" + num(i) + "\"><pValue>N0</pValue></Integer>\n";
                        return nodes + chain(254, [](int i, const std::string& next) {
                                   return "<Integer Name=\"N" + num(i) + "\"><pValue>" + next + "</pValue></Integer>\n";
                               });
                    }, 1024, true, false});
    rows.push_back({"10 doubling levels whose formulas have n parentheses", [](int n) {
                        std::string nodes;
                        for (int i = 0; i < 10; ++i) {
                            const std::string next = "H" + num(i + 1);
                            nodes += knife("IntSwissKnife", "H" + num(i), {next, next},
                                           std::string(n / 2, '(') + "V0+V1" + std::string(n / 2, ')'));
                        }
                        return nodes + leaf("H10");
                    }, 1000, true, true, true});
    return rows;
}

// The names of the nodes in nodes, entries included. A scan, not a regular
// expression: the library's matcher recurses once per character of a name.
std::vector<std::string> namesIn(const std::string& nodes)
{
    static const char* const kinds[] = {"Integer", "Float", "Boolean", "String", "Enumeration", "EnumEntry", "Command",
                                        "IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register", "StructEntry",
                                        "IntSwissKnife", "SwissKnife", "IntConverter", "Converter"};
    std::vector<std::string> names;
    for (size_t at = nodes.find('<'); at != std::string::npos; at = nodes.find('<', at + 1)) {
        // The end of the element's name: a scan to the next blank would cross many elements without one.
        const size_t space = nodes.find_first_of(" />", at);
        if (space == std::string::npos || nodes.compare(space, 7, " Name=\"") != 0)
            continue;
        const std::string kind = nodes.substr(at + 1, space - at - 1);
        if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds))
            continue;
        const size_t end = nodes.find('"', space + 7);
        names.push_back(nodes.substr(space + 7, end - space - 7));
    }
    return names;
}

void fill(CameraMemory& memory, size_t size)
{
    for (size_t at = 0; at + 4 <= size; at += 4)
        memory.Set32BE(at, 4);
}

constexpr size_t kMemory = 0x1000;

// "" when the loader takes the description, else its refusal.
std::string refusal(const std::string& nodes)
{
    CNodeMapRef map;
    try {
        map._LoadXMLFromString(DescriptionDocument(nodes).c_str());
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

// Writes a node with the value it holds, executes a command.
void writeNode(INode* node)
{
    try {
        WriteBack(node);
    } catch (const GenICam::GenericException&) {
        // Refused (read-only, out of range) after its checks' reads.
    }
}

struct Timed {
    double readAll = 0;  // loading and reading every node (or the last), each its own call
    double slowest = 0;  // the slowest other call: a write, an execute, a walk reading every node
    std::string which;
};

// Loads through the node map, connects and reads every node (or the last);
// then writes each one and walks them all in one call.
Timed loadAndReadAll(const std::string& nodes, bool every)
{
    Timed timed;
    const auto start = Clock::now();
    CNodeMapRef map;
    map._LoadXMLFromString(DescriptionDocument(nodes).c_str());
    CameraMemory memory(kMemory);
    fill(memory, kMemory);
    MemoryPort camera(memory);
    map._Connect(&camera, "Device");
    std::vector<std::string> names = namesIn(nodes);
    if (!every && !names.empty())
        names.erase(names.begin(), names.end() - 1);
    std::vector<INode*> found;
    for (const std::string& name : names)
        if (INode* node = map._GetNode(name.c_str()))
            found.push_back(node);
    for (INode* node : found)
        ReadNode(node);
    timed.readAll = since(start);
    auto call = [&](const std::string& which, const std::function<void()>& work) {
        const engine::CallBudget::Scope budget;
        const auto begun = Clock::now();
        work();
        if (since(begun) > timed.slowest) {
            timed.slowest = since(begun);
            timed.which = which + (budget.Spent() ? " (stopped at the budget)" : "");
        }
    };
    for (INode* node : found)
        call("write " + node->GetName().str(), [&] { writeNode(node); });
    call("walk", [&] {
        NodeList_t all;
        map._Ptr()->GetNodes(all);
        for (INode* node : all)
            ReadNode(node);
        for (INode* node : found)
            ReadNode(node);
    });
    return timed;
}

// The same through the bare engine, or each node written with the value it
// holds (as a refusal for a write's cost asks): seconds taken.
double bareEngineReadsAll(const std::string& nodes, bool writes = false)
{
    const std::string xml = DescriptionDocument(nodes);
    ArvDevice* device = engine::NewPortDevice();
    ArvGc* gc = arv_gc_new(device, xml.data(), xml.size());
    arv_gc_set_range_check_policy(gc, ARV_RANGE_CHECK_POLICY_ENABLE);
    arv_gc_set_access_check_policy(gc, ARV_ACCESS_CHECK_POLICY_ENABLE);
    arv_gc_set_register_cache_policy(gc, ARV_REGISTER_CACHE_POLICY_DISABLE);
    CameraMemory memory(kMemory);
    fill(memory, kMemory);
    MemoryPort camera(memory);
    engine::SetPort(device, &camera);
    const auto start = Clock::now();
    for (const std::string& name : namesIn(nodes)) {
        ArvGcNode* node = arv_gc_get_node(gc, name.c_str());
        GError* error = nullptr;
        if (writes) {
            if (ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_ENUMERATION(node)) {
                const gint64 value = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
                g_clear_error(&error);
                arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, &error);
            } else if (ARV_IS_GC_FLOAT(node)) {
                const double value = arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
                g_clear_error(&error);
                arv_gc_float_set_value(ARV_GC_FLOAT(node), value, &error);
            }
            g_clear_error(&error);
            continue;
        }
        if (ARV_IS_GC_ENUMERATION(node)) {
            // Its text, and setting it (which reads every entry).
            arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
            g_clear_error(&error);
            const gint64 value = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), &error);
            g_clear_error(&error);
            arv_gc_enumeration_set_int_value(ARV_GC_ENUMERATION(node), value, &error);
        } else if (ARV_IS_GC_INTEGER(node)) {
            arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
        } else if (ARV_IS_GC_FLOAT(node)) {
            arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
        } else if (ARV_IS_GC_BOOLEAN(node)) {
            arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error);
        } else if (ARV_IS_GC_FEATURE_NODE(node)) {
            arv_gc_feature_node_get_value_as_string(ARV_GC_FEATURE_NODE(node), &error);
        }
        g_clear_error(&error);
    }
    const double seconds = since(start);
    engine::SetPort(device, nullptr);
    g_object_unref(gc);
    g_object_unref(device);
    return seconds;
}

// What one row came to.
struct Edge {
    int accepted = 0;  // the largest n loaded (0: none)
    int refused = 0;   // the smallest n refused (0: none up to the cap)
    std::string why;   // its refusal
    std::string slow;  // a load that took too long on the way
};

Edge findEdge(const Shape& shape)
{
    Edge edge;
    auto refusedAt = [&](int n) {
        const auto start = Clock::now();
        const std::string why = refusal(shape.nodes(n));
        if (since(start) > 4 * kSecond && edge.slow.empty())
            edge.slow = "loading at " + num(n) + " took " + std::to_string(since(start)) + " s";
        if (!why.empty()) {
            edge.refused = n;
            edge.why = why;
        }
        return !why.empty();
    };
    int n = 1;
    for (; n <= shape.cap; n *= 2) {
        if (refusedAt(n) || !edge.slow.empty())
            break;
        edge.accepted = n;
    }
    if (!edge.slow.empty() || n > shape.cap) {
        if (n > shape.cap && edge.accepted < shape.cap && !refusedAt(shape.cap)) {
            edge.accepted = shape.cap;
        }
        return edge;
    }
    // Between the last accepted size and the first refused one.
    int low = edge.accepted, high = n;
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        if (refusedAt(middle))
            high = middle;
        else
            low = middle;
    }
    edge.accepted = low;
    refusedAt(high);
    return edge;
}

void checkRow(const Shape& shape)
{
    SCOPED_TRACE(shape.what);
    const double start = Clock::now();
    const Edge edge = findEdge(shape);
    if (std::getenv("QUON_SHAPES_SHOW"))
        std::fprintf(stderr, "%s: accepted %d refused %d\n", shape.what.c_str(), edge.accepted, edge.refused);
    ASSERT_EQ(edge.slow, "");
    if (shape.loadsToCap) {
        EXPECT_EQ(edge.accepted, shape.cap) << "refused at " << edge.refused << ": " << edge.why;
    }
    if (edge.refused) {
        EXPECT_EQ(edge.why.rfind("Description ", 0), 0u) << "refused at " << edge.refused << ": " << edge.why;
    }
    if (edge.accepted) {
        const Timed timed = loadAndReadAll(shape.nodes(edge.accepted), shape.readEveryNode);
        EXPECT_LT(timed.readAll, kSecond) << "loading and reading every node at " << edge.accepted << " took "
                                          << timed.readAll << " s (refused at " << edge.refused << ")";
        EXPECT_LT(timed.slowest, kSecond) << timed.which << " at " << edge.accepted << " took " << timed.slowest << " s";
    }
    // A refusal for the chain's length guards the stack, not the time.
    if (edge.refused && edge.why.find("node reads") != std::string::npos) {
        const double bare =
            bareEngineReadsAll(shape.nodes(edge.refused), edge.why.find("for one write") != std::string::npos);
        EXPECT_GE(bare, kFalseRefusal) << "refused at " << edge.refused << " where the bare engine reads every node in "
                                       << bare * 1000 << " ms: " << edge.why;
    }
    if (std::getenv("QUON_SHAPES_SHOW"))
        std::fprintf(stderr, "  row took %.3f s\n", since(start));
}

}  // namespace

TEST(DescriptionShapesTest, EveryShapeIsRefusedOrReadsInBoundedTime)
{
    // The rows of every kind in the long runs (genapi_test_long).
    const char* soak = std::getenv("QUON_SOAK");
    const bool everyKind = soak && std::string(soak) == "long";
    for (const Shape& shape : shapes())
        if (everyKind || shape.everyRun)
            checkRow(shape);
}

// Long names are refused at loading, and the register cache's plan is linear
// in polled nodes: without either, a name of any length is taken, and loading
// many polled nodes takes the square of their number.
TEST(DescriptionShapesTest, LongNamesAndPolledNodesAreBounded)
{
    const Shape rows[] = {
        {"a doubling chain of 14 whose names have n characters", [](int n) {
             std::string nodes;
             const std::string name(static_cast<size_t>(n), 'n');
             for (int i = 0; i < 14; ++i)
                 nodes += knife("IntSwissKnife", name + num(i), {name + num(i + 1), name + num(i + 1)}, "V0+V1");
             return nodes + leaf(name + num(14));
         }, 1 << 17},
        {"n polled Integers on one formula of 2,000 variables", [](int n) {
             std::vector<std::string> variables;
             std::string registers;
             for (int i = 0; i < 2000; ++i) {
                 variables.push_back("R" + num(i));
                 registers += leaf("R" + num(i));
             }
             std::string polled;
             for (int i = 0; i < n; ++i)
                 polled += "<Integer Name=\"P" + num(i) + "\"><pValue>K</pValue><PollingTime>100</PollingTime></Integer>\n";
             return knife("IntSwissKnife", "K", variables, "V0") + registers + polled;
         }, 8192, true, false},
    };
    for (const Shape& shape : rows)
        checkRow(shape);
}
