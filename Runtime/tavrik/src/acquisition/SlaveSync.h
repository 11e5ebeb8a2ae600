#pragma once
// The one place where acquisition and memory talk to the master of a shared
// board. A handle opened as a slave passes its starts, stops, allocations and
// frees on to the master process; until board sharing forwards them, every
// hook answers "nothing to do" (0) and a grabber behaves as its own master.
//
// Order the callers keep: a start is made locally first and then announced;
// a stop is asked of the master first and then made locally; an allocation
// is announced right after the head exists, a free right after it is gone.
// A hook's non-zero answer is written as one level-4 record; it changes
// neither the result nor the last error of the export.
#include "Logging.h"
#include "ThreadId.h"

#include <tavrik5_handle.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct dma_mem;

namespace quon::runtime::slave {

// True when the handle forwards to a master (board sharing).
inline bool isSlave(const Zu_Struct_s*) { return false; }

inline int32_t start(Zu_Struct_s*, uint32_t /*dma*/, dma_mem*, int32_t /*flags*/, int32_t /*frames*/) { return 0; }
inline int32_t stop(Zu_Struct_s*, uint32_t /*dma*/, dma_mem*, int32_t /*flags*/) { return 0; }
inline int32_t alloc(Zu_Struct_s*, dma_mem*, size_t /*size*/, int32_t /*buffers*/) { return 0; }
inline int32_t free(Zu_Struct_s*, dma_mem*) { return 0; }

// The level-4 record of a master that did not confirm (nothing for 0).
inline void reportAnswer(quon::tools::logging::Logger& logger, const std::string& arguments, int32_t answer,
                         const char* message) noexcept
{
    if (answer == 0 || !logger.isEnabled(quon::tools::logging::LevelWarning))
        return;
    try {
        logger.log(quon::tools::logging::LevelWarning,
                   "thread-id=" + std::to_string(quon::templates::platform::currentThreadId()) + arguments +
                       ",error=" + std::to_string(answer) + "|" + message);
    } catch (...) {
    }
}

}  // namespace quon::runtime::slave
