// What polled features and commands reach is worked out once for every node
// that shares it. Checked against a fresh walk per node (the way the register
// cache planned before) on the cameras' descriptions and on generated graphs
// with circles, and timed on many polled features over one large formula,
// which took time in the square of their number.
#include "DescriptionNodes.h"
#include "DescriptionText.h"
#include "EngineDevice.h"
#include "GenApi.h"
#include "RegisterCacheSequenceCases.h"
#include "RegistersReached.h"
#include "TestCamera.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace quon::genicam::testing;
namespace engine = GenApi::engine;

namespace {

// The engine's document of a description, without the loader's checks: the
// generated graphs have circles.
class Document {
public:
    explicit Document(const std::string& xml)
        : device_(engine::NewPortDevice()), gc_(arv_gc_new(device_, xml.data(), xml.size()))
    {
        engine::CollectNodes(ARV_DOM_NODE(arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(gc_))), nodes_);
    }
    ~Document()
    {
        g_object_unref(gc_);
        g_object_unref(device_);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    const std::vector<ArvGcNode*>& nodes() const { return nodes_; }

private:
    ArvDevice* device_;
    ArvGc* gc_;
    std::vector<ArvGcNode*> nodes_;
};

// The plain way: a walk of its own from one node, as the cache's plan did it
// for every polled feature and command, over the same links.
void plainWalk(ArvGcNode* node, std::set<ArvGcNode*>& seen, std::set<ArvGcNode*>& registers)
{
    if (!node || !seen.insert(node).second)
        return;
    if (ARV_IS_GC_REGISTER_NODE(node)) {
        registers.insert(node);
        return;
    }
    for (ArvGcNode* next : engine::ValueLinkedNodes(node))
        plainWalk(next, seen, registers);
}

std::set<ArvGcNode*> plainRegisters(ArvGcNode* node)
{
    std::set<ArvGcNode*> seen;
    std::set<ArvGcNode*> registers;
    plainWalk(node, seen, registers);
    return registers;
}

// Both ways agree for every node of the description, and for the polled
// features and commands together. Answers how many nodes reach a register.
size_t compareWays(const std::string& what, const std::string& xml)
{
    const Document document(xml);
    engine::RegistersReached reached;
    std::vector<ArvGcNode*> changing;
    std::set<ArvGcNode*> changed;
    size_t reaching = 0;
    for (ArvGcNode* node : document.nodes()) {
        const std::set<ArvGcNode*> plain = plainRegisters(node);
        const engine::RegistersReached::Registers& fast = reached.Of(node);
        EXPECT_EQ(std::set<ArvGcNode*>(fast->begin(), fast->end()), plain) << what;
        EXPECT_TRUE(std::is_sorted(fast->begin(), fast->end()) &&
                    std::adjacent_find(fast->begin(), fast->end()) == fast->end())
            << what;
        reaching += plain.empty() ? 0 : 1;
        bool polled = false;
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child;
             child = arv_dom_node_get_next_sibling(child))
            polled = polled || (ARV_IS_GC_PROPERTY_NODE(child) &&
                                arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) ==
                                    ARV_GC_PROPERTY_NODE_TYPE_POLLING_TIME);
        // As the register cache asks: polled registers are volatile themselves.
        if (ARV_IS_GC_COMMAND(node) || (polled && !ARV_IS_GC_REGISTER_NODE(node))) {
            changing.push_back(node);
            changed.insert(plain.begin(), plain.end());
        }
    }
    const std::vector<ArvGcNode*> any = engine::RegistersReachedByAny(changing);
    EXPECT_EQ(std::set<ArvGcNode*>(any.begin(), any.end()), changed) << what;
    EXPECT_EQ(any.size(), changed.size()) << what << ": each register once";
    return reaching;
}

std::string fileText(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Nodes G0 .. G(count-1) of every kind that leads to registers, each linked
// to random others (circles too) and to registers R0 .. R(registers-1),
// some polled and some commands.
std::string randomGraph(std::mt19937& random, int count, int registers)
{
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto target = [&] {
        return pick(3) == 0 ? "R" + std::to_string(pick(registers)) : "G" + std::to_string(pick(count));
    };
    const char* polling[] = {"", "<PollingTime>100</PollingTime>"};
    std::string nodes;
    for (int i = 0; i < count; ++i) {
        const std::string name = "G" + std::to_string(i);
        switch (pick(5)) {
        case 0:
            nodes += "<Integer Name=\"" + name + "\">" + polling[pick(2)] + "<pValue>" + target() + "</pValue></Integer>\n";
            break;
        case 1: {
            std::string variables;
            std::string formula = "0";
            for (int v = pick(4); v >= 0; --v) {
                variables += "<pVariable Name=\"V" + std::to_string(v) + "\">" + target() + "</pVariable>";
                formula += "+V" + std::to_string(v);
            }
            nodes += "<IntSwissKnife Name=\"" + name + "\">" + polling[pick(2)] + variables + "<Formula>" + formula +
                     "</Formula></IntSwissKnife>\n";
            break;
        }
        case 2:
            nodes += "<Integer Name=\"" + name + "\"><pIndex>" + target() + "</pIndex><pValueIndexed Index=\"1\">" +
                     target() + "</pValueIndexed><pValueDefault>" + target() + "</pValueDefault></Integer>\n";
            break;
        case 3:
            nodes += "<Command Name=\"" + name + "\"><pValue>" + target() + "</pValue><CommandValue>1</CommandValue></Command>\n";
            break;
        default:
            nodes += "<Converter Name=\"" + name + "\">" + polling[pick(2)] + "<pVariable Name=\"A\">" + target() +
                     "</pVariable><FormulaTo>FROM+A</FormulaTo><FormulaFrom>TO-A</FormulaFrom><pValue>" + target() +
                     "</pValue></Converter>\n";
            break;
        }
    }
    for (int r = 0; r < registers; ++r)
        nodes += RegisterText("IntReg", ("R" + std::to_string(r)).c_str(), std::to_string(4 * r).c_str());
    return DescriptionDocument(nodes);
}

// A second of work as this build spends it: the sanitizers take a few times longer.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSecond = 4.0;
#else
constexpr double kSecond = 1.0;
#endif

}  // namespace

TEST(RegistersReachedTest, TheSharedWalksFindWhatAWalkPerNodeFinds)
{
    size_t reaching = compareWays("test camera", kTestCameraXml);
    reaching += compareWays("simulated camera", fileText(QUON_SIM_CAMERA_XML));
    for (const CacheSequenceCase& model : CacheSequenceCases())
        reaching += compareWays(model.name, model.xml);
    EXPECT_GT(reaching, 50u) << "the descriptions lead to registers";

    std::mt19937 random(8805);
    for (int round = 0; round < 40; ++round)
        compareWays("random graph " + std::to_string(round), randomGraph(random, 12 + round * 3, 1 + round % 7));
}

TEST(RegistersReachedTest, ManyPolledNodesLoadInLinearTime)
{
    // 10,000 polled features on one formula of 2,000 variables took 11 s to
    // load, against 0.3 s without their polling time: a walk of the formula
    // for each of them. Commands share what the formula reaches.
    constexpr int kMany = 10000;
    constexpr int kVariables = 2000;
    std::string knife = "<IntSwissKnife Name=\"Sum\">";
    std::string formula = "0";
    std::string registers;
    for (int v = 0; v < kVariables; ++v) {
        const std::string n = std::to_string(v);
        knife += "<pVariable Name=\"V" + n + "\">R" + n + "</pVariable>";
        formula += "+V" + n;
        registers += RegisterText("IntReg", ("R" + n).c_str(), std::to_string(4 * v).c_str());
    }
    knife += "<Formula>" + formula + "</Formula></IntSwissKnife>\n";
    const std::string onKnife = knife + registers;
    // Many nodes, # their number.
    auto described = [&](const std::string& before, const std::string& node) {
        std::string nodes = before;
        for (int i = 0; i < kMany; ++i) {
            std::string text = node;
            for (size_t at; (at = text.find('#')) != std::string::npos;)
                text.replace(at, 1, std::to_string(i));
            nodes += text;
        }
        return DescriptionDocument(nodes);
    };
    auto loadTime = [](const std::string& xml) {
        const auto start = std::chrono::steady_clock::now();
        GenApi::CNodeMapRef map;
        map._LoadXMLFromString(xml.c_str());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::string polled = "<PollingTime>100</PollingTime>";
    const struct {
        const char* what;
        std::string xml;
        std::string unpolled;  // the same shape without polling
    } rows[] = {
        {"polled features on one formula",
         described(onKnife, "<Integer Name=\"F#\">" + polled + "<pValue>Sum</pValue></Integer>\n"),
         described(onKnife, "<Integer Name=\"F#\"><pValue>Sum</pValue></Integer>\n")},
        {"commands on one formula",
         described(onKnife, "<Command Name=\"F#\"><pValue>Sum</pValue><CommandValue>1</CommandValue></Command>\n"),
         described(onKnife, "<Integer Name=\"F#\"><pValue>Sum</pValue></Integer>\n")},
    };
    for (const auto& row : rows) {
        const double plain = loadTime(row.unpolled);
        const double time = loadTime(row.xml);
        EXPECT_LT(time, kSecond + 2 * plain) << row.what << ": " << time << " s, " << plain << " s without";
    }
}
