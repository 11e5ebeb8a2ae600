// What a write or a finished command drops from the register cache costs
// what it drops: on shapes of many invalidated registers, doubling the shape
// at most doubles the steps taken (up to the logarithm of an index lookup),
// and every register that had to go is gone, as a plain scan would have it.
#include "DescriptionText.h"
#include "RegisterCache.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using GenApi::engine::RegisterCache;
using quon::genicam::testing::DescriptionDocument;
using quon::genicam::testing::RegisterText;

namespace {

constexpr uint64_t kFirst = 0x1000;

// The register R<i> at kFirst + 4 i for i below n, after head, each
// invalidated by what invalidator(i) names.
std::string invalidated(size_t n, std::string head, const std::function<std::string(size_t)>& invalidator)
{
    for (size_t i = 0; i < n; ++i)
        head += RegisterText("IntReg", ("R" + std::to_string(i)).c_str(), std::to_string(kFirst + 4 * i).c_str(),
                             ("<pInvalidator>" + invalidator(i) + "</pInvalidator>").c_str());
    return head;
}

const std::string kW = RegisterText("IntReg", "W", "0");

struct Shape {
    const char* name;
    std::function<std::string(size_t)> body;  // of n invalidated registers
    // What drops them all: a write of W, or the command named.
    const char* command = nullptr;
    bool block = false;  // a register over all of them, kept too
};

const Shape kShapes[] = {
    {"many registers invalidated by one", [](size_t n) { return invalidated(n, kW, [](size_t) { return std::string("W"); }); }},
    {"a command's register invalidates many",
     [](size_t n) {
         return invalidated(n, kW + "<Command Name=\"C\"><pValue>W</pValue><CommandValue>1</CommandValue></Command>\n",
                            [](size_t) { return std::string("C"); });
     },
     "C"},
    {"a chain of invalidators",
     [](size_t n) {
         return invalidated(n, kW, [](size_t i) { return i == 0 ? std::string("W") : "R" + std::to_string(i - 1); });
     }},
    {"many registers invalidated by a feature on one register",
     [](size_t n) {
         return invalidated(n, kW + "<Integer Name=\"F\"><pValue>W</pValue><Min>0</Min><Max>9</Max></Integer>\n",
                            [](size_t) { return std::string("F"); });
     }},
    {"a long register over many small ones",
     [](size_t n) {
         return invalidated(n,
                            kW + "<Register Name=\"Block\"><Address>" + std::to_string(kFirst - 4) +
                                "</Address><Length>" + std::to_string(4 * n + 4) +
                                "</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>\n",
                            [](size_t) { return std::string("W"); });
     },
     nullptr, true},
};

struct Outcome {
    size_t steps = 0;
    size_t kept = 0;  // of the registers stored, cached before
    size_t left = 0;  // still cached after
};

Outcome drop(const Shape& shape, size_t n)
{
    const std::string xml = DescriptionDocument(shape.body(n));
    std::unique_ptr<ArvGc, decltype(&g_object_unref)> gc(arv_gc_new(nullptr, xml.data(), xml.size()),
                                                          g_object_unref);
    RegisterCache cache(gc.get());
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t back[4];
    Outcome outcome;
    const std::vector<uint8_t> block(4 * n + 4, 7);
    std::vector<uint8_t> blockBack(block.size());
    auto blockKept = [&] { return shape.block && cache.Read(kFirst - 4, block.size(), blockBack.data()) ? 1 : 0; };
    if (shape.block)
        cache.Store(kFirst - 4, block.size(), block.data());
    outcome.kept += blockKept();
    for (size_t i = 0; i < n; ++i) {
        cache.Store(kFirst + 4 * i, 4, bytes);
        outcome.kept += cache.Read(kFirst + 4 * i, 4, back) ? 1 : 0;
    }
    const size_t before = cache.DropSteps();
    if (shape.command)
        cache.CommandDone(arv_gc_get_node(gc.get(), shape.command));
    else
        cache.Written(0, 4, bytes);
    outcome.steps = cache.DropSteps() - before;
    outcome.left += blockKept();
    for (size_t i = 0; i < n; ++i)
        outcome.left += cache.Read(kFirst + 4 * i, 4, back) ? 1 : 0;
    return outcome;
}

TEST(RegisterCacheCost, DroppingInvalidatedRegistersIsLinearInTheirNumber)
{
    constexpr size_t kSmall = 4000;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const Outcome small = drop(shape, kSmall);
        const Outcome large = drop(shape, 2 * kSmall);
        EXPECT_EQ(small.kept, kSmall + shape.block);
        EXPECT_EQ(large.kept, 2 * kSmall + shape.block);
        EXPECT_EQ(small.left, 0u);
        EXPECT_EQ(large.left, 0u);
        // Twice the registers, twice the drops, each a lookup one level
        // deeper (12 levels, then 13): 2 * 14 / 12 of the steps at most, far
        // from the 4 times of a walk in the square of the registers.
        EXPECT_LE(large.steps * 12, small.steps * 2 * 14) << small.steps << " then " << large.steps;
        EXPECT_LE(small.steps, kSmall * 4 * 14);
    }
}

}  // namespace
