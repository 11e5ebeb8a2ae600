// Seed sequences: for each description a few hundred steps of each kind
// mixed, drawn from a fixed seed.
#include "RegisterCacheSequenceCases.h"

#include <random>
#include <string>
#include <vector>

std::vector<std::string> quonFuzzSeeds()
{
    std::vector<std::string> seeds;
    std::mt19937 random(1215);
    const size_t cases = quon::genicam::testing::CacheSequenceCases().size();
    for (size_t c = 0; c < cases; ++c) {
        for (int n = 0; n < 3; ++n) {
            std::string seed(1, static_cast<char>(c));
            for (int i = 0; i < 900; ++i)
                seed += static_cast<char>(random());
            seeds.push_back(seed);
        }
    }
    return seeds;
}
