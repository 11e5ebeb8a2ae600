// The register cache's set of registers the camera changes by itself answers
// as a scan of them all does, for random registers that overlap, touch, have
// no bytes or run past the end of the address space; so does the index of
// the cache's entries and invalidation triggers, at a cost of what it finds.
#include "OverlapIndex.h"
#include "RegisterIntervals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using GenApi::engine::Interval;
using GenApi::engine::IntervalSet;
using GenApi::engine::OverlapIndex;

namespace {

// Addresses near zero and near the end of the address space; some of no bytes.
Interval randomInterval(std::mt19937_64& random)
{
    const uint64_t address = random() % 4 == 0 ? UINT64_MAX - random() % 64 : random() % 256;
    return Interval{address, random() % 8 == 0 ? 0 : 1 + random() % 24};
}

}  // namespace

TEST(RegisterIntervalsTest, TheSetAnswersAsAScanOfAllItsIntervals)
{
    std::mt19937_64 random(8805);
    auto interval = [&] { return randomInterval(random); };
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

TEST(RegisterIntervalsTest, TheIndexFindsWhatAScanOfTheIntervalsSwitchedOnFinds)
{
    std::mt19937_64 random(4417);
    auto interval = [&] { return randomInterval(random); };
    for (int round = 0; round < 200; ++round) {
        std::vector<Interval> all(random() % 40);
        std::generate(all.begin(), all.end(), interval);
        std::stable_sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) { return a.address < b.address; });
        const bool initially = round % 2 == 0;
        OverlapIndex index(all, initially);
        std::vector<bool> on(all.size(), initially);
        for (int step = 0; step < 200; ++step) {
            const uint64_t choice = random() % 16;
            if (choice == 0) {
                index.AllOff();
                on.assign(all.size(), false);
            } else if (choice < 8 && !all.empty()) {
                const size_t at = random() % all.size();
                on[at] = random() % 2 == 0;
                index.Set(at, on[at]);
            }
            const Interval asked = interval();
            std::vector<size_t> scanned;
            for (size_t at = 0; at < all.size(); ++at)
                if (on[at] && all[at].overlaps(asked.address, asked.length))
                    scanned.push_back(at);
            std::vector<size_t> found;
            index.Overlapping(asked.address, asked.length, found);
            ASSERT_EQ(found, scanned) << "round " << round << " step " << step << ": [" << asked.address << ", +"
                                      << asked.length << ")";
            for (size_t at = 0; at < all.size(); ++at)
                ASSERT_EQ(index.On(at), on[at]);
        }
    }
}

// A query costs about the logarithm of the index's size for each interval it
// finds, not a scan: here 2^16 registers, one of them as long as all, and
// queries that each find one or two.
TEST(RegisterIntervalsTest, AQueryCostsWhatItFinds)
{
    constexpr uint64_t kCount = 1 << 16;
    std::vector<Interval> all{{0, 4 * kCount}};
    for (uint64_t i = 1; i < kCount; ++i)
        all.push_back({4 * i, 4});
    const OverlapIndex index(all, true);
    std::vector<size_t> found;
    const size_t before = index.Visits();
    for (uint64_t i = 1; i < kCount; i += 97)
        index.Overlapping(4 * i + 1, 2, found);
    const size_t queries = (kCount - 1 + 96) / 97;
    EXPECT_EQ(found.size(), 2 * queries);
    EXPECT_LE(index.Visits() - before, queries * 4 * 17);
}
