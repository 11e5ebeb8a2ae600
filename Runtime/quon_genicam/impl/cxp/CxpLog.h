#pragma once
// Records of the CoaXPress link layer: "thread-id=" + id + fields + "|" +
// message, on the controller's logger that its ports share.
#include "Logging.h"
#include "ThreadId.h"

#include <string>

namespace quon::genicam {

inline constexpr const char* kCxpLoggerName = "quon.genicam.CxpController";

inline tools::logging::Logger& cxpLogger(tools::logging::Logger*& kept)
{
    if (!kept)
        kept = &tools::logging::Logging::getLogger(kCxpLoggerName);
    return *kept;
}

inline void writeCxpRecord(tools::logging::Logger& logger, int level, const std::string& fields,
                           const std::string& message)
{
    if (logger.isEnabled(level))
        logger.log(level, "thread-id=" + std::to_string(templates::platform::currentThreadId()) + fields + "|" + message);
}

}  // namespace quon::genicam
