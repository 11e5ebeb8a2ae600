// The register cache against the plain way on random sequences: a fixed seed
// and a few thousand steps per description (the fuzz target
// fuzz_register_cache_sequence drives the same sequences from its input).
#include "RegisterCacheSequenceCases.h"

#include <gtest/gtest.h>

#include <random>

using namespace quon::genicam::testing;

namespace {

TEST(RegisterCacheProperty, CachedNodeMapAnswersWhatTheCameraHolds)
{
    constexpr size_t kSteps = 4000;
    for (const CacheSequenceCase& model : CacheSequenceCases()) {
        std::mt19937 random(1215);
        auto next = [&](uint8_t& byte) {
            byte = static_cast<uint8_t>(random());
            return true;
        };
        const SequenceResult result = RunCacheSequence(model, next, kSteps);
        EXPECT_EQ(result.mismatch, "");
        EXPECT_EQ(result.steps, kSteps) << model.name;
        EXPECT_GT(result.comparisons, kSteps / 3) << model.name;
        // The cache is in use where the description lets it keep anything.
        if (std::string(model.name) == "unbounded")
            EXPECT_EQ(result.cachedReads, result.plainReads);
        else
            EXPECT_LT(result.cachedReads, result.plainReads * 9 / 10) << model.name;
    }
}

}  // namespace
