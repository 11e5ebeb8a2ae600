#pragma once
// An event queue served from memory, for the fuzz harness and its regression
// tests: hands out its words in order, optionally one word per read.
#include "EventRecords.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace quon::fuzz {

class MemoryEventQueue : public runtime::EventQueueAccess {
public:
    std::deque<uint32_t> words;
    bool oneWordReads = false;
    runtime::HalStatus acquireQueue(uint32_t) override { return {}; }
    void releaseQueue(uint32_t) override {}
    runtime::HalResult<int> wordsWaiting(uint32_t) override { return static_cast<int>(words.size()); }
    runtime::HalResult<int> readWords(uint32_t, uint32_t* buffer, uint32_t bytes) override
    {
        QUON_FUZZ_CHECK(bytes % 4 == 0 && bytes / 4 <= runtime::maxRecordWords, "read of a bad size");
        size_t n = std::min<size_t>(bytes / 4, words.size());
        if (oneWordReads)
            n = std::min<size_t>(n, 1);
        std::copy_n(words.begin(), n, buffer);
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
        if (std::getenv("QUON_FUZZ_VERBOSE")) {
            std::fprintf(stderr, "read %u bytes:", bytes);
            for (size_t i = 0; i < n; ++i)
                std::fprintf(stderr, " %#x", buffer[i]);
            std::fprintf(stderr, "\n");
        }
        return static_cast<int>(n * 4);
    }
    runtime::HalStatus writeRegister(uint32_t, uint32_t) override { return {}; }
};

}  // namespace quon::fuzz
