// Once the engine has built its document, the loader's analyses (link graph,
// read costs, register lengths, the register cache's plan) spend from one
// load budget. Descriptions that ask for work in the product of their sizes
// are refused as too costly to load or loaded, each within a bound of CPU
// time and memory measured in a child process of its own; descriptions built
// like real cameras' load far below the budget.
#include "DescriptionText.h"
#include "GenApi.h"
#include "LoadBudget.h"
#include "LoadInChild.h"
#include "NodeOperations.h"
#include "RealLikeDescription.h"
#include "TestCamera.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace GenApi;
using namespace quon::genicam::testing;
using GenApi::engine::LoadBudget;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the same load runs slower and takes more memory for its bookkeeping,
// so both bounds are about four times the plain ones. They apply to every shape, refused or
// loaded.
constexpr double kMostSeconds = 12.0;
constexpr long kMostMegabytes = 1500;
#else
constexpr double kMostSeconds = 3.0;
constexpr long kMostMegabytes = 400;
#endif

// Only the start of the message. The tests compare it at position 0, so a refusal for another
// reason, such as invalid XML, does not pass as too costly.
const char kTooCostly[] = "GenICam description is too costly to load:";

std::string n(size_t i)
{
    return std::to_string(i);
}

// The address is written in decimal, and more goes in after the port as ready XML, so the caller
// must pass whole elements, such as a run of pInvalidator links.
std::string reg(const std::string& name, uint64_t address, const std::string& more = "")
{
    return "<IntReg Name=\"" + name + "\"><Address>" + n(address) + "</Address><Length>4</Length><pPort>Device</pPort>" +
           more + "</IntReg>\n";
}

// K0 .. Kdepth, each the product of the one before twice: a read of Kdepth takes about 2^depth node reads.
std::string doubling(int depth)
{
    // K0 is a constant and ends the chain. With depth 12, K12 reads K11 twice, K11 reads K10
    // twice, and so on down to 4,096 reads of K0, from a text of only 13 nodes.
    std::string nodes = "<IntSwissKnife Name=\"K0\"><Formula>1</Formula></IntSwissKnife>\n";
    for (int i = 1; i <= depth; ++i)
        nodes += "<IntSwissKnife Name=\"K" + n(i) + "\"><pVariable Name=\"A\">K" + n(i - 1) + "</pVariable>"
                 "<pVariable Name=\"B\">K" + n(i - 1) + "</pVariable><Formula>A*B</Formula></IntSwissKnife>\n";
    return nodes;
}

// k registers R0.. and a formula S reading them all.
std::string sharedRegisters(size_t k)
{
    std::string nodes;
    // Four-byte registers placed end to end without overlap: for k = 4000 the last one starts at
    // 15996.
    for (size_t i = 0; i < k; ++i)
        nodes += reg("R" + n(i), 4 * i);
    // The formula is the constant 0, so it uses none of its variables. The k links alone make S
    // reach the registers.
    nodes += "<IntSwissKnife Name=\"S\">";
    for (size_t i = 0; i < k; ++i)
        nodes += "<pVariable Name=\"V" + n(i) + "\">R" + n(i) + "</pVariable>";
    return nodes + "<Formula>0</Formula></IntSwissKnife>\n";
}

std::string command(const std::string& name, const std::string& links)
{
    return "<Command Name=\"" + name + "\">" + links + "<CommandValue>1</CommandValue></Command>\n";
}

struct Shape {
    const char* what;
    std::function<std::string()> make;
    // Says which way the load must end. A shape that loads where a refusal is expected fails the
    // test, and so does the reverse.
    bool refused;  // too costly to load, else loaded
};

const Shape kShapes[] = {
    {"2,000 registers whose length reads a formula of 4,000 node reads",
     [] {
         std::string nodes = doubling(12);
         // Each length names the same K12. Worked out anew for each register, 2,000 lengths would
         // take about 8.2 million reads of K0.
         for (size_t j = 0; j < 2000; ++j)
             nodes += "<IntReg Name=\"L" + n(j) + "\"><Address>" + n(8 * j) + "</Address><pLength>K12</pLength>"
                      "<pPort>Device</pPort></IntReg>\n";
         return DescriptionDocument(nodes);
     },
     true},
    {"4,000 commands each reaching 4,000 shared registers and one more",
     [] {
         std::string nodes = sharedRegisters(4000);
         // All commands name the same two nodes, S and R0, and R0 is also among the registers S
         // reads. Followed separately for each command, the links would come to 16 million
         // registers.
         for (size_t j = 0; j < 4000; ++j)
             nodes += command("C" + n(j), "<pValue>S</pValue><pValue>R0</pValue>");
         return DescriptionDocument(nodes);
     },
     false},
    {"4,000 commands each on a feature reaching 4,000 shared registers and one more",
     [] {
         std::string nodes = sharedRegisters(4000);
         // Unlike the shape before, each command goes through a feature of its own, F0 to F3999,
         // so no two commands start from the same node.
         for (size_t j = 0; j < 4000; ++j)
             nodes += "<Integer Name=\"F" + n(j) + "\"><pValue>S</pValue><pValue>R0</pValue></Integer>\n" +
                      command("C" + n(j), "<pValue>F" + n(j) + "</pValue>");
         return DescriptionDocument(nodes);
     },
     true},
    {"2,000 commands on a register of a 2 MB address",
     [] {
         // The length lies in the text, not in the number: two million zeros before the 4.
         // Handling that text once for each of the 2,000 commands would mean going through about 4
         // GB.
         std::string nodes = "<IntReg Name=\"R\"><Address>" + std::string(2000000, '0') +
                             "4</Address><Length>4</Length><pPort>Device</pPort></IntReg>\n" + reg("Q", 0);
         for (size_t j = 0; j < 2000; ++j)
             nodes += command("C" + n(j), "<pValue>R</pValue><pValue>Q</pValue>");
         return DescriptionDocument(nodes);
     },
     false},
    {"4,000 invalidators each writing 4,000 registers through one feature",
     [] {
         std::string nodes;
         for (size_t k = 0; k < 4000; ++k)
             nodes += reg("R" + n(k), 4 * k);
         nodes += "<Integer Name=\"X\">";
         for (size_t k = 0; k < 4000; ++k)
             nodes += "<pValue>R" + n(k) + "</pValue>";
         nodes += "</Integer>\n";
         std::string invalidators;
         for (size_t j = 0; j < 4000; ++j) {
             nodes += "<Integer Name=\"I" + n(j) + "\"><pValue>X</pValue></Integer>\n";
             invalidators += "<pInvalidator>I" + n(j) + "</pInvalidator>";
         }
         // T lies at 0x100000, well past the last register's end at 16000, so it is tied to the
         // registers by its invalidators and not by overlapping addresses.
         return DescriptionDocument(nodes + reg("T", 0x100000, invalidators));
     },
     false},
    {"20,000 registers the camera changes wrapping past the address space, 20,000 kept",
     [] {
         std::string nodes;
         // Eight bytes from -4 cover the last four bytes of the address space and the first four,
         // so each V overlaps R0 at address 0.
         for (size_t k = 0; k < 20000; ++k)
             nodes += "<IntReg Name=\"V" + n(k) + "\"><Address>-4</Address><Length>8</Length><pPort>Device</pPort>"
                      "<Cachable>NoCache</Cachable></IntReg>\n";
         // Four-byte registers at every eighth byte leave gaps, so they do not join into one
         // range. Comparing each with each V would take 400 million steps.
         for (size_t m = 0; m < 20000; ++m)
             nodes += reg("R" + n(m), 8 * m);
         return DescriptionDocument(nodes);
     },
     false},
};

std::string simulatedCamera()
{
    // The path comes from the build. A file that cannot be opened gives an empty text here, and
    // the failure shows only in the test that loads it.
    std::ifstream file(QUON_SIM_CAMERA_XML);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(DescriptionLoadingCostTest, ShapesOfProductWorkAreRefusedOrLoadedWithinABound)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        const LoadOutcome outcome = LoadInChild(shape.make);
        std::printf("%s: %s, %.2f s, %ld MB\n", shape.what, outcome.loaded ? "loaded" : outcome.refusal,
                    outcome.seconds, outcome.megabytes);
        if (shape.refused)
            EXPECT_EQ(std::string(outcome.refusal).rfind(kTooCostly, 0), 0u) << outcome.refusal;
        else
            EXPECT_TRUE(outcome.loaded) << outcome.refusal;
        EXPECT_LT(outcome.seconds, kMostSeconds);
        EXPECT_LT(outcome.megabytes, kMostMegabytes);
    }
}

// Each bound stops a load of the simulated camera when set low enough, naming what it was working on.
TEST(DescriptionLoadingCostTest, EachBoundStopsTheLoadNamingTheNode)
{
    const std::string xml = simulatedCamera();
    // Each row puts the other bound out of reach, so that only the one it names can stop the load:
    // 1,000 units with 100 seconds, then unlimited units with a microsecond.
    const struct {
        uint64_t units;
        double seconds;
        const char* bound;
    } bounds[] = {
        {1000, 100.0, "units of analysis steps and node reads"},
        {UINT64_MAX, 1e-6, "ms of CPU time"},
    };
    for (const auto& bound : bounds) {
        SCOPED_TRACE(bound.bound);
        // Must be in place before the load and stay until it ends. It goes out of scope with each
        // turn of the loop, before the next row sets its own.
        const LoadBudget::BoundsForTests low(bound.units, bound.seconds);
        CNodeMapRef map;
        try {
            map._LoadXMLFromString(xml.c_str());
            ADD_FAILURE() << "loaded";
        } catch (const GenICam::RuntimeException& e) {
            const std::string text = e.GetDescription();
            EXPECT_EQ(text.rfind(kTooCostly, 0), 0u) << text;
            EXPECT_NE(text.find(bound.bound), std::string::npos) << text;
            // Work that belongs to no single node is reported as the links as a whole, so either
            // wording will do.
            EXPECT_TRUE(text.find("node '") != std::string::npos || text.find("links as a whole") != std::string::npos)
                << text;
        }
    }
    // Loading again with the standard bounds: nothing of the stopped loads is left.
    CNodeMapRef map;
    map._LoadXMLFromString(xml.c_str());
    EXPECT_NE(map._GetNode("Root"), nullptr);
}

TEST(DescriptionLoadingCostTest, RealLikeDescriptionsLoadFarBelowTheBudget)
{
    const std::pair<const char*, std::function<std::string()>> descriptions[] = {
        {"test camera", [] { return std::string(kTestCameraXml); }},
        {"simulated camera", simulatedCamera},
        {"like a real camera, 40 categories (1,800 features)", [] { return RealLikeCameraDescription(40); }},
        {"like a real camera, 334 categories (15,000 features)", [] { return RealLikeCameraDescription(334); }},
    };
    for (const auto& [which, make] : descriptions) {
        SCOPED_TRACE(which);
        const std::string xml = make();
        // Loaded within an eighth of the units and a quarter of the CPU time.
        const LoadBudget::BoundsForTests fraction(LoadBudget::kMostWork / 8, LoadBudget::kMostCpuSeconds / 4);
        // Taken after make() has built the text, so that the time printed covers the load alone.
        // That includes the engine's own parse, which the budget does not count.
        const double start = ThreadCpuSeconds();
        CNodeMapRef map;
        // A refusal here does not end the test: the units and time are still printed, and the
        // remaining descriptions are still tried.
        EXPECT_NO_THROW(map._LoadXMLFromString(xml.c_str()));
        std::printf("%s (%zu bytes): %llu units, %.2f s to load with the engine's parse\n", which, xml.size(),
                    static_cast<unsigned long long>(LoadBudget::Scope::LastWork()), ThreadCpuSeconds() - start);
    }
}
