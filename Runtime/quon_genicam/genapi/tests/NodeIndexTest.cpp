// The flat node index answers as a plain hash map of the same pointers,
// over generated sets: heap-like, packed, spread and repeated addresses.
#include "NodeIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace GenApi::engine {
namespace {

struct Shape {
    const char* name;
    uintptr_t base;
    uintptr_t step;  // 0: random addresses
};

std::vector<const void*> pointers(const Shape& shape, size_t count, std::mt19937_64& random)
{
    std::vector<const void*> out;
    for (size_t i = 0; i < count; ++i) {
        // Clearing the low three bits and setting the next gives an address aligned to 8 that is
        // never null: 0x15 becomes 0x18, and 0 becomes 8.
        const uintptr_t at = shape.step ? shape.base + i * shape.step : (random() & ~uintptr_t{7}) | 8;
        out.push_back(reinterpret_cast<const void*>(at));
    }
    return out;
}

TEST(NodeIndexTest, AnswersAsAPlainMapOverGeneratedSets)
{
    const Shape shapes[] = {
        {"random", 0, 0},
        {"packed objects", 0x7f0000001000, 48},
        {"one per page", 0x7f0000000000, 4096},
        {"one per 64 KiB", 0x550000000000, 65536},
    };
    // A fixed seed makes a failing set come back on the next run.
    std::mt19937_64 random(20261218);
    for (const Shape& shape : shapes)
        for (size_t count : {0, 1, 2, 15, 16, 17, 1000, 65537}) {
            // Counts below 7 add no repeats, which also keeps the modulo from dividing by zero for
            // an empty set; 15 adds two.
            std::vector<const void*> nodes = pointers(shape, count, random);
            // Some listed twice: the first index holds.
            for (size_t i = 0; i < count / 7; ++i)
                nodes.push_back(nodes[random() % count]);
            // emplace leaves an existing key alone, so a repeated pointer keeps its first index
            // here too.
            std::unordered_map<const void*, uint32_t> plain;
            for (uint32_t i = 0; i < nodes.size(); ++i)
                plain.emplace(nodes[i], i);
            const NodeIndex index(nodes);
            for (const void* node : nodes)
                ASSERT_EQ(index.IndexOf(node), plain.at(node)) << shape.name << " " << count;
            // Addresses drawn at random are mostly strangers to the set, but one may be in it by
            // chance, so the plain map decides which answer is due.
            for (const void* other : pointers({"random", 0, 0}, 2000, random))
                ASSERT_EQ(index.IndexOf(other), plain.count(other) ? plain.at(other) : NodeIndex::kNone)
                    << shape.name << " " << count;
            EXPECT_EQ(index.IndexOf(nullptr), NodeIndex::kNone);
        }
}

}  // namespace
}  // namespace GenApi::engine
