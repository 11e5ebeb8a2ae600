// The size of the machine's last-level cache, for benchmarks that must feed
// their frames from memory the way a frame grabber's DMA does: a ring of
// buffers larger than this is never read from the cache.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <unistd.h>

namespace quon::bench {

inline size_t lastLevelCacheBytes()
{
    for (int level : {_SC_LEVEL4_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE})
        if (const long size = sysconf(level); size > 0)
            return static_cast<size_t>(size);
    return size_t(64) << 20;
}

}  // namespace quon::bench
