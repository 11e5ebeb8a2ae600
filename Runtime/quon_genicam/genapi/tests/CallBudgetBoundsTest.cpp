// The bounds of a call besides its units: its own CPU time, and the memory
// the engine's register buffers hold for the description as a whole.
#include "CallBudget.h"
#include "CameraMemory.h"
#include "DescriptionText.h"
#include "GenApi.h"
#include "MemoryPort.h"
#include "NodeOperations.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace GenApi;
using namespace quon::genicam::testing;
using GenApi::engine::CallBudget;

namespace {

// An Integer over a register whose address is the sum of n elements.
std::string wideAddress(int n)
{
    std::string place = "<Address>0x10</Address>";
    for (int i = 1; i < n; ++i)
        place += "<Address>0x0</Address>";
    return "<IntReg Name=\"Wide\">" + place + "<Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>"
           "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
           "<Integer Name=\"Slow\"><pValue>Wide</pValue></Integer>\n";
}

struct Outcome {
    bool spent = false;
    std::string record;
    uint64_t work = 0;
};

Outcome readUnderBudget(INode* node)
{
    const CallBudget::Scope budget;
    ReadNode(node);
    return {budget.Spent(), budget.Record(), budget.Work()};
}

// A call that passes its CPU bound stops there, far below its units, with
// a record that names the feature and the bound; the bound is the thread's
// and the call's: the same read under the standard bound is not stopped.
TEST(CallBudgetBoundsTest, ACallPastItsCpuBoundStopsWithTheFeatureNamed)
{
    CNodeMapRef map;
    map._LoadXMLFromString(DescriptionDocument(wideAddress(4000)).c_str());
    CameraMemory memory(0x1000);
    MemoryPort port(memory);
    ASSERT_TRUE(map._Connect(&port, "Device"));
    INode* slow = map._GetNode("Slow");
    ASSERT_NE(slow, nullptr);
    {
        // The sum of 4,000 addresses takes far more than a microsecond.
        const CallBudget::BoundsForTests bound(0, 1e-6);
        const Outcome stopped = readUnderBudget(slow);
        EXPECT_TRUE(stopped.spent);
        EXPECT_NE(stopped.record.find("feature 'Slow'"), std::string::npos) << stopped.record;
        EXPECT_NE(stopped.record.find("of CPU time"), std::string::npos) << stopped.record;
        EXPECT_LT(stopped.work, CallBudget::kMostWork);
    }
    const Outcome read = readUnderBudget(slow);
    EXPECT_FALSE(read.spent) << read.record;
    EXPECT_GT(read.work, 4000u / 8) << "each address element counted";
}

// Registers whose lengths the description fixes are summed at loading;
// those the camera decides are counted as the calls check them, and a call
// that would make the engine hold more for them stops with a record.
// Two hundred reads of 16 MiB strings, each its own call, stay within a
// limit of 2.5 GB of address space.
TEST(CallBudgetBoundsTest, WhatTheRegistersHoldIsBoundedAsAWhole)
{
    const int kStrings = 200;
    std::string fixed;
    for (int i = 0; i < kStrings; ++i)
        fixed += "<StringReg Name=\"S" + std::to_string(i) + "\"><Address>0</Address><Length>16777216</Length>"
                 "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>\n";
    CNodeMapRef refused;
    try {
        refused._LoadXMLFromString(DescriptionDocument(fixed).c_str());
        ADD_FAILURE() << "200 registers of 16 MiB loaded";
    } catch (const GenICam::GenericException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("registers of fixed length take"), std::string::npos) << e.GetDescription();
    }

    std::string decided = RegisterText("IntReg", "Len", "0x1000000", "", "RO");
    for (int i = 0; i < kStrings; ++i)
        decided += "<StringReg Name=\"S" + std::to_string(i) + "\"><Address>0</Address><pLength>Len</pLength>"
                   "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>\n";
    auto walk = [&](int& read, int& stopped) {
        CNodeMapRef map;
        map._LoadXMLFromString(DescriptionDocument(decided).c_str());
        CameraMemory memory((size_t{16} << 20) + 0x10);
        memory.Set32BE(0x1000000, 16u << 20);
        MemoryPort port(memory);
        if (!map._Connect(&port, "Device"))
            return;
        for (int i = 0; i < kStrings; ++i) {
            INode* node = map._GetNode(("S" + std::to_string(i)).c_str());
            const Outcome outcome = readUnderBudget(node);
            if (outcome.spent && outcome.record.find("memory") != std::string::npos)
                ++stopped;
            else if (!outcome.spent)
                ++read;
        }
    };
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves address space of its own: no limit in its builds.
    int read = 0, stopped = 0;
    walk(read, stopped);
#else
    // Under the limit, in a child: what the reads leave behind must fit.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{rlim_t{2500} << 20, rlim_t{2500} << 20};
        setrlimit(RLIMIT_AS, &limit);
        int read = 0, stopped = 0;
        walk(read, stopped);
        _exit(read + stopped == kStrings ? read : 255);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    const int read = WEXITSTATUS(status);
    const int stopped = read == 255 ? 0 : kStrings - read;
#endif
    EXPECT_EQ(read, 3) << "64 MiB hold three of 16 MiB beside the length's register";
    EXPECT_EQ(stopped, kStrings - read);
}

}  // namespace
