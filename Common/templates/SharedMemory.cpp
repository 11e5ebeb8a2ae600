/*
 * The base class is constructed before the member, so the lock object exists before the block is
 * opened.
 */
#include "SharedMemory.h"

namespace quon::templates::platform {

SharedMemory::SharedMemory(const std::string& mutexName, const std::string& mappingName, size_t size)
    : InterProcessLock(mutexName, true), block_(mappingName, size)
{
}

}  // namespace quon::templates::platform
