/*
 * Turns the MAP_FAILED of a refused anonymous mmap into null, so callers test one value.
 */
#include "PrivateMapping.h"

#include <sys/mman.h>

namespace quon::templates::platform {

void* mapPrivateMemory(size_t bytes) noexcept
{
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace quon::templates::platform
