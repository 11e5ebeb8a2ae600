#pragma once
// Small helpers the Camera Link HS port and controller share: record texts,
// byte order and applet register access.
#include "Logging.h"
#include "ThreadId.h"
#include "outside/quon_hal.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace quon::genicam::clhs {

inline std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

inline uint32_t fromBigEndian(uint32_t v)
{
    return __builtin_bswap32(v);
}

// A record "thread-id=<id>|<message>" when the level is enabled.
inline void writeRecord(tools::logging::Logger& logger, int level, const std::string& message)
{
    if (logger.isEnabled(level))
        logger.log(level, "thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + message);
}

// A register the applet lacks has an address of 0 or below: it is neither
// read (the value is 0) nor written (such an address may be another register).
uint64_t readRegister(QHalDevice* device, int32_t address);
int32_t writeRegister(QHalDevice* device, int32_t address, uint64_t value);

}  // namespace quon::genicam::clhs
