// The register cache's set of registers the camera changes by itself answers
// as a scan of them all does, for random registers that overlap, touch, have
// no bytes or run past the end of the address space.
#include "RegisterIntervals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using GenApi::engine::Interval;
using GenApi::engine::IntervalSet;

TEST(RegisterIntervalsTest, TheSetAnswersAsAScanOfAllItsIntervals)
{
    std::mt19937_64 random(8805);
    // Addresses near zero and near the end of the address space.
    auto interval = [&] {
        const uint64_t address = random() % 4 == 0 ? UINT64_MAX - random() % 64 : random() % 256;
        return Interval{address, random() % 8 == 0 ? 0 : 1 + random() % 24};
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Interval> all(random() % 40);
        std::generate(all.begin(), all.end(), interval);
        const IntervalSet set(all);
        for (int query = 0; query < 200; ++query) {
            const Interval asked = interval();
            const bool scanned = std::any_of(all.begin(), all.end(),
                                             [&](const Interval& at) { return at.overlaps(asked.address, asked.length); });
            ASSERT_EQ(set.Overlaps(asked.address, asked.length), scanned)
                << "round " << round << ": [" << asked.address << ", +" << asked.length << ")";
        }
    }
}
