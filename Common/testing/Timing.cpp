/*
 * Times a call repeatedly with a monotonic clock and judges it by its fastest run.
 */
#include "Timing.h"

#include <algorithm>

namespace quon::testing {

bool endsWithin(std::chrono::steady_clock::duration limit, const std::function<void()>& fn, int tries,
                std::chrono::steady_clock::duration* fastest)
{
    // Above any limit below max, so a first run takes place.
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < tries && best > limit; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    if (fastest)
        *fastest = best;
    return best <= limit;
}

}  // namespace quon::testing
