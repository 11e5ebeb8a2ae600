#pragma once
// The one place where acquisition and memory talk to the master of a shared
// board. A handle opened as a slave passes its starts, stops, allocations and
// frees on to the master process through its synchronisation client; a
// handle without one is its own master and never calls these hooks.
//
// Order the callers keep: a start is made locally first and then announced;
// a stop is asked of the master first and then made locally; an allocation
// is announced right after the head exists, a free right after it is gone.
// A hook's non-zero answer is written as one level-4 record. For a start or
// a stop it also becomes the export's answer: the caller must learn that the
// master did not follow. An allocation or a free stands as made locally: the
// caller holds exactly the memory the export's answer says it holds.
#include "Logging.h"
#include "MasterSlaveSyncZuApi.h"
#include "ThreadId.h"

#include <tavrik5_handle.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct dma_mem;

namespace quon::runtime::slave {

// True when the handle forwards to a master (board sharing).
inline bool isSlave(const Zu_Struct_s* handle) { return slaveApiOf(handle) != nullptr; }

// The master knows a slave's memory by the head's address in the slave.
inline uint64_t memoryReference(const dma_mem* memory) { return reinterpret_cast<uintptr_t>(memory); }

inline int32_t start(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory, int32_t flags, int32_t frames)
{
    MasterSlaveSyncZuApiClient* client = slaveApiOf(handle);
    return client ? client->start(dma, memoryReference(memory), static_cast<uint32_t>(flags), frames) : 0;
}

inline int32_t stop(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory, int32_t flags)
{
    MasterSlaveSyncZuApiClient* client = slaveApiOf(handle);
    return client ? client->stop(dma, memoryReference(memory), static_cast<uint32_t>(flags)) : 0;
}

inline int32_t alloc(Zu_Struct_s* handle, dma_mem* memory, size_t size, int32_t buffers)
{
    MasterSlaveSyncZuApiClient* client = slaveApiOf(handle);
    return client ? client->alloc(memoryReference(memory), size, buffers) : 0;
}

inline int32_t free(Zu_Struct_s* handle, dma_mem* memory)
{
    MasterSlaveSyncZuApiClient* client = slaveApiOf(handle);
    return client ? client->free(memoryReference(memory)) : 0;
}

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
