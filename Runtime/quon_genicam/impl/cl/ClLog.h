#pragma once
// Records of the Camera Link link layer: "thread-id=" + id + "|" + message,
// and traces (level 1) that name the source file and line first.
#include "Logging.h"
#include "ThreadId.h"

#include <string>

namespace quon::genicam {

inline void WriteLinkRecord(tools::logging::Logger& logger, int level, const std::string& message)
{
    if (logger.isEnabled(level))
        logger.log(level, "thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + message);
}

inline void WriteLinkTrace(tools::logging::Logger& logger, const char* sourceFile, int line, const std::string& message)
{
    if (logger.isEnabled(1))
        logger.log(1, std::string("source-file=") + sourceFile + ",source-line=" + std::to_string(line)
                          + ",thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + message);
}

}  // namespace quon::genicam
