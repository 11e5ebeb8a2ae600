// What a caller does with a description besides one read, each as one call
// under its own budget as the exports run them: a read and a write of
// single features, a command's execution, a save of every parameter and a
// walk of the feature tree that reads every feature. A shape the loader
// accepts ends every operation in under a second of CPU time, or the
// operation stops at the budget in under a second; the cameras' own
// descriptions stay far below the budget and lose no value to it.
#include "CallBudget.h"
#include "CameraMemory.h"
#include "DescriptionText.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "NodeOperations.h"
#include "ParameterDump.h"
#include "RealLikeDescription.h"
#include "TestCamera.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace GenApi;
using namespace quon::genicam;
using namespace quon::genicam::testing;
using GenApi::engine::CallBudget;

namespace {

std::string num(int i)
{
    return std::to_string(i);
}

std::string reg(const std::string& name, uint64_t address, const char* access = "RO")
{
    return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) + "</Address><Length>4</Length>"
           "<AccessMode>" + access + "</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
           "<Endianess>BigEndian</Endianess></IntReg>\n";
}

// H0 .. H(depth-1), each the sum of the next twice, over the register H(depth):
// a read of H0 takes about 2^(depth+1) node reads.
std::string doublingFormula(int depth)
{
    std::string nodes;
    for (int i = 0; i < depth; ++i)
        nodes += "<IntSwissKnife Name=\"H" + num(i) + "\"><pVariable Name=\"A\">H" + num(i + 1) +
                 "</pVariable><pVariable Name=\"B\">H" + num(i + 1) + "</pVariable><Formula>A+B</Formula></IntSwissKnife>\n";
    return nodes + reg("H" + num(depth), 0x10);
}

struct Shape {
    std::string what;
    std::function<std::string()> xml;
    bool everyRun = true;  // else in the long runs only
    size_t memory = 0x1000;  // the camera's bytes, each word holding 4
};

// Categories A_i and B_i each list A_(i+1) and B_(i+1); the last two list one register.
std::string diamond(int depth)
{
    std::string nodes;
    for (int i = 0; i < depth; ++i)
        for (const char* side : {"A", "B"})
            nodes += std::string("<Category Name=\"") + side + num(i) + "\"><pFeature>A" + num(i + 1) +
                     "</pFeature><pFeature>B" + num(i + 1) + "</pFeature></Category>\n";
    for (const char* side : {"A", "B"})
        nodes += std::string("<Category Name=\"") + side + num(depth) + "\"><pFeature>R</pFeature></Category>\n";
    return DescriptionWithRoot({"A0"}, nodes + reg("R", 0x20, "RW"));
}

// 255 Integers, each passing its value to the next, each ranged by formulas of 2^15 reads.
std::string rangedChain(int levels)
{
    std::string nodes;
    for (int i = 0; i < levels; ++i)
        nodes += "<Integer Name=\"N" + num(i) + "\"><pValue>N" + num(i + 1) + "</pValue><pMin>Lo</pMin><pMax>H0</pMax></Integer>\n";
    nodes += "<IntSwissKnife Name=\"Lo\"><pVariable Name=\"A\">H0</pVariable><Formula>A-A</Formula></IntSwissKnife>\n";
    return DescriptionWithRoot({"N0"}, nodes + reg("N" + num(levels), 0x20, "RW") + doublingFormula(14));
}

// n registers each invalidated by W, a command on W.
std::string invalidated(int n)
{
    std::string nodes = reg("W", 0x20, "RW") +
                        "<Command Name=\"Go\"><pValue>W</pValue><CommandValue>1</CommandValue></Command>\n";
    for (int i = 0; i < n; ++i)
        nodes += "<IntReg Name=\"R" + num(i) + "\"><Address>" + std::to_string(0x100 + 4 * (i % 512)) +
                 "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><pInvalidator>W</pInvalidator>"
                 "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n";
    return DescriptionWithRoot({"W", "Go", "R0"}, nodes);
}

// n Integers on one formula of 2^15 reads.
std::string manyOverOne(int n)
{
    std::vector<std::string> names;
    std::string nodes;
    for (int i = 0; i < n; ++i) {
        names.push_back("F" + num(i));
        nodes += "<Integer Name=\"F" + num(i) + "\"><pValue>H0</pValue></Integer>\n";
    }
    return DescriptionWithRoot(names, nodes + doublingFormula(14));
}

// n writable Integers on registers of their own, each implemented,
// available and locked by one formula shared by all, of 2^14 reads each.
std::string sharedAccessFormulas(int n)
{
    std::vector<std::string> names;
    std::string nodes;
    for (int i = 0; i < n; ++i) {
        names.push_back("F" + num(i));
        nodes += "<Integer Name=\"F" + num(i) + "\"><pIsImplemented>Yes</pIsImplemented><pIsAvailable>Yes</pIsAvailable>"
                 "<pIsLocked>No</pIsLocked><pValue>R" + num(i) + "</pValue></Integer>\n" +
                 reg("R" + num(i), 0x100 + 4 * static_cast<uint64_t>(i % 512), "RW");
    }
    nodes += "<IntSwissKnife Name=\"Yes\"><pVariable Name=\"A\">H0</pVariable><Formula>A>0</Formula></IntSwissKnife>\n"
             "<IntSwissKnife Name=\"No\"><pVariable Name=\"A\">H0</pVariable><Formula>0>A</Formula></IntSwissKnife>\n";
    return DescriptionWithRoot(names, nodes + doublingFormula(13));
}

// The root category lists one register n times.
std::string listedOver(int n)
{
    return DescriptionWithRoot(std::vector<std::string>(static_cast<size_t>(n), "R"), reg("R", 0x20, "RW"));
}

// n string registers of the given length, all at address 0.
std::string longStrings(int n, uint64_t length)
{
    std::vector<std::string> names;
    std::string nodes;
    for (int i = 0; i < n; ++i) {
        names.push_back("S" + num(i));
        nodes += "<StringReg Name=\"S" + num(i) + "\"><Address>0</Address><Length>" + std::to_string(length) +
                 "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>\n";
    }
    return DescriptionWithRoot(names, nodes);
}

std::vector<Shape> shapes()
{
    return {
        {"shared-category diamond of depth 24", [] { return diamond(24); }},
        {"chain of 255 Integers ranged by 2^15-read formulas", [] { return rangedChain(255); }},
        {"32,000 registers invalidated by one", [] { return invalidated(32000); }},

        {"128,000 registers invalidated by one", [] { return invalidated(128000); }, false},
        {"100 features over one 2^15-read formula", [] { return manyOverOne(100); }},
        {"1,000 features over one 2^15-read formula", [] { return manyOverOne(1000); }},
        {"400 writable Integers sharing access formulas of 2^14 reads", [] { return sharedAccessFormulas(400); }},
        {"1,000 writable Integers sharing access formulas of 2^14 reads", [] { return sharedAccessFormulas(1000); }, false},
        {"a root category listing one register 160,000 times", [] { return listedOver(160000); }},
        {"40 string registers of 16 MiB", [] { return longStrings(40, uint64_t{16} << 20); }, true, size_t{16} << 20},
        {"40 string registers of 64 KiB", [] { return longStrings(40, uint64_t{64} << 10); }, true, size_t{64} << 10},
    };
}

// Every feature the root category leads to, each once.
std::vector<INode*> features(CNodeMapRef& map)
{
    std::vector<INode*> found;
    std::set<INode*> seen;
    std::vector<INode*> pending{map._GetNode("Root")};
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        if (!node || !seen.insert(node).second)
            continue;
        if (node->GetPrincipalInterfaceType() != intfICategory) {
            found.push_back(node);
            continue;
        }
        FeatureList_t listed;
        CCategoryPtr(node)->GetFeatures(listed);
        for (IValue* feature : listed)
            pending.push_back(feature ? feature->GetNode() : nullptr);
    }
    return found;
}

// The value of a readable feature as text ("" when it has none to give).
std::string read(INode* node)
{
    try {
        if (auto* value = dynamic_cast<IValue*>(node))
            return value->ToString().str();
    } catch (const GenICam::GenericException&) {
    }
    return "";
}

// One call as an export makes it: its own budget, its CPU time.
struct Call {
    double seconds = 0;
    bool stopped = false;  // at the budget
    uint64_t work = 0;
    std::string failure;   // what else went wrong
};

Call call(const std::function<void()>& work)
{
    Call made;
    const CallBudget::Scope budget;
    const double start = ThreadCpuSeconds();
    try {
        work();
    } catch (const GenICam::GenericException& e) {
        made.failure = e.GetDescription();
    }
    made.seconds = ThreadCpuSeconds() - start;
    made.stopped = budget.Spent();
    made.work = budget.Work();
    if (made.stopped) {
        EXPECT_NE(budget.Record().find("too costly"), std::string::npos) << budget.Record();
        made.failure.clear();
    }
    return made;
}

// Every operation on a connected map: by name, what the call came to.
std::vector<std::pair<std::string, Call>> operate(CNodeMapRef& map)
{
    std::vector<std::pair<std::string, Call>> calls;
    std::vector<INode*> all;
    calls.emplace_back("walk", call([&] {
        all = features(map);
        for (INode* node : all)
            read(node);
    }));
    if (all.empty())
        all = features(map);
    std::string saved;
    calls.emplace_back("save", call([&] {
        std::ostringstream out;
        GenICamParameterDump::Write(out, &map);
        saved = out.str();
    }));
    calls.emplace_back("read back", call([&] {
        std::istringstream in(saved);
        GenICamParameterDump::Read(in, &map, false);
    }));
    // Single features: the first and the last of the walk, and every command.
    std::vector<INode*> some;
    for (size_t i = 0; i < all.size(); ++i)
        if (i == 0 || i + 1 == all.size() || all[i]->GetPrincipalInterfaceType() == intfICommand)
            some.push_back(all[i]);
    for (INode* node : some) {
        const std::string name = node->GetName().str();
        calls.emplace_back("read " + name, call([&] { read(node); }));
        if (auto* command = dynamic_cast<ICommand*>(node)) {
            calls.emplace_back("execute " + name, call([&] {
                command->Execute();
                command->IsDone();
            }));
        } else if (node->GetAccessMode() == RW) {
            calls.emplace_back("write " + name, call([&] { WriteBack(node); }));
        }
    }
    return calls;
}

void fill(CameraMemory& memory, size_t size)
{
    for (size_t at = 0; at + 4 <= size; at += 4)
        memory.Set32BE(at, 4);
}

}  // namespace

TEST(DescriptionOperationsTest, EveryOperationOnAnAcceptedShapeEndsInASecondOrAtTheBudget)
{
    const char* soak = std::getenv("QUON_SOAK");
    const bool longRuns = soak && std::string(soak) == "long";
    for (const Shape& shape : shapes()) {
        if (!shape.everyRun && !longRuns)
            continue;
        SCOPED_TRACE(shape.what);
        const std::string xml = shape.xml();
        CNodeMapRef map;
        try {
            map._LoadXMLFromString(xml.c_str());
        } catch (const GenICam::GenericException& e) {
            // Refused for what it is, or as too costly to read or to load.
            const std::string text = e.GetDescription();
            EXPECT_TRUE(text.rfind("Description ", 0) == 0 || text.rfind("GenICam description is too costly to ", 0) == 0)
                << text;
            if (std::getenv("QUON_SHAPES_SHOW"))
                std::fprintf(stderr, "%s: refused: %s\n", shape.what.c_str(), e.GetDescription());
            continue;
        }
        CameraMemory memory(shape.memory);
        fill(memory, shape.memory);
        MemoryPort camera(memory);
        ASSERT_TRUE(map._Connect(&camera, "Device"));
        for (const auto& [what, made] : operate(map)) {
            if (std::getenv("QUON_SHAPES_SHOW"))
                std::fprintf(stderr, "%s, %s: %.3f s%s\n", shape.what.c_str(), what.c_str(), made.seconds,
                             made.stopped ? " (stopped at the budget)" : "");
            EXPECT_LT(made.seconds, kCpuSecond) << what << (made.stopped ? " (stopped at the budget)" : "");
            EXPECT_EQ(made.failure, "") << what;
        }
    }
}

// The cameras' own descriptions and ones built like real cameras': no
// operation comes near the budget, and a walk under one budget reads what
// single reads do.
TEST(DescriptionOperationsTest, CameraDescriptionsStayFarBelowTheBudget)
{
    std::ifstream simFile(QUON_SIM_CAMERA_XML);
    std::stringstream sim;
    sim << simFile.rdbuf();
    const std::pair<const char*, std::string> descriptions[] = {
        {"test camera", kTestCameraXml},
        {"simulated camera", sim.str()},
        {"like a real camera, 4 categories of 45 features", RealLikeCameraDescription(4)},
        {"like a real camera, 40 categories of 45 features", RealLikeCameraDescription(40)},
    };
    for (const auto& [which, xml] : descriptions) {
        SCOPED_TRACE(which);
        ASSERT_FALSE(xml.empty());
        CNodeMapRef map;
        map._LoadXMLFromString(xml.c_str());
        CameraMemory memory(0x8000);
        PowerUpTestCamera(memory);
        MemoryPort camera(memory);
        ASSERT_TRUE(map._Connect(&camera, "Device"));
        uint64_t costliest = 0;
        std::string costliestCall;
        double slowest = 0;
        std::string slowestCall;
        for (const auto& [what, made] : operate(map)) {
            EXPECT_FALSE(made.stopped) << what;
            if (made.work > costliest)
                costliestCall = what;
            costliest = std::max(costliest, made.work);
            if (made.seconds > slowest)
                slowestCall = what;
            slowest = std::max(slowest, made.seconds);
            if (std::getenv("QUON_SHAPES_SHOW"))
                std::fprintf(stderr, "%s %s: %llu\n", which, what.c_str(), static_cast<unsigned long long>(made.work));
        }
        EXPECT_LT(costliest, CallBudget::kMostWork / 16);
        std::printf("%s: the costliest call, %s, took %llu units; the slowest, %s, %.1f ms of CPU\n", which,
                    costliestCall.c_str(), static_cast<unsigned long long>(costliest), slowestCall.c_str(),
                    slowest * 1000);
        // Each value as one call, and all of them in one.
        std::vector<std::string> single;
        for (INode* node : features(map))
            single.push_back(read(node));
        std::vector<std::string> walked;
        call([&] {
            for (INode* node : features(map))
                walked.push_back(read(node));
        });
        EXPECT_EQ(walked, single);
    }
}
