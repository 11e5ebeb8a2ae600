// Shared by the entry files of the quon_hal stand-in: every entry logs its
// call and returns an injected failure instead of working when a test asked.
#pragma once
#include <cerrno>

#include "Board.h"
#include "Control.h"
#include "Device.h"
#include "Dma.h"
#include "quon_hal.h"

#define QUON_EXPORT extern "C" __attribute__((visibility("default")))

namespace quon::sim::hal {

inline int32_t boardOf(const Device* d)
{
    return d ? static_cast<int32_t>(d->board().index()) : -1;
}

inline Head* headOf(dma_mem* memory)
{
    return reinterpret_cast<Head*>(memory);
}

}  // namespace quon::sim::hal

// Every entry's body is a function-try-block ended by this: a board whose
// lock a stopped process (or one that cannot be looked at) holds answers
// failValue.
#define HAL_STOPPED_HOLDER(...)                                                             \
    catch (const ::quon::sim::BoardHolderStopped&)                                           \
    {                                                                                        \
        errno = EBUSY;                                                                       \
        return __VA_ARGS__;                                                                  \
    }

// Entry on a device whose result is not a code (pointer, unsigned value):
// an injected failure (errno EIO) and a bad handle (EBADF) both give
// failValue; a value goes out with errno 0, so that a null "none" is told
// from a refusal.
#define HAL_ENTRY_VALUE(name, failValue)                                                    \
    ::quon::sim::Device* d = ::quon::sim::Device::from(device);                            \
    if (::quon::sim::enterCall(name, ::quon::sim::hal::boardOf(d))) {                       \
        errno = EIO;                                                                        \
        return failValue;                                                                   \
    }                                                                                       \
    if (!d) {                                                                               \
        errno = EBADF;                                                                      \
        return failValue;                                                                   \
    }                                                                                       \
    errno = 0

// Entry with an int result: the injected code itself is returned.
#define HAL_ENTRY_CODE(name)                                                                \
    ::quon::sim::Device* d = ::quon::sim::Device::from(device);                            \
    if (auto injected = ::quon::sim::enterCall(name, ::quon::sim::hal::boardOf(d)))          \
        return *injected;                                                                   \
    if (!d)                                                                                 \
        return QHAL_ERR_INVALID_HANDLE
