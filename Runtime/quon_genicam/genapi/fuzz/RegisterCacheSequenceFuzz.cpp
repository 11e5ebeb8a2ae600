// Drives the register cache's property from the input: the first byte picks
// a description of the table, the rest are the steps (feature reads and
// writes, commands, camera ticks, writes past the node map, power cycles),
// run on a cached node map and on a plain one over twin cameras. Any
// difference between them is a finding.
#include "RegisterCacheSequenceCases.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quon::genicam::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto& cases = CacheSequenceCases();
    const CacheSequenceCase& model = cases[data[0] % cases.size()];
    size_t at = 1;
    auto next = [&](uint8_t& byte) {
        if (at >= size)
            return false;
        byte = data[at++];
        return true;
    };
    const SequenceResult result = RunCacheSequence(model, next, size);
    if (!result.mismatch.empty()) {
        std::fprintf(stderr, "%s\n", result.mismatch.c_str());
        std::abort();
    }
    return 0;
}
