/*
 * Builds the log lines of the opening steps and hands them to the library logger. The three
 * writers share one pattern: ask the logger whether the level is on, and only then build the text.
 * Whatever is thrown on the way is swallowed, so a failed record never changes the outcome of the
 * step it describes.
 */
#include "hap/HapRecords.h"

#include "ThreadId.h"
#include "api/ExportFrame.h"

namespace quon::runtime::hap {

namespace {

// Calling an empty std::function throws, and the writers would then lose the whole record; the
// test keeps the record and leaves out only the context.
std::string contextText(const TraceContext& context)
{
    return context ? context() : std::string();
}

}  // namespace

void writeFailureRecord(const TraceContext& context, int32_t code, const std::string& text) noexcept
{
    try {
        Logger& logger = getLibraryLogger();
        if (!logger.isEnabled(tools::logging::LevelError))
            return;
        writeRecord(logger, tools::logging::LevelError,
                    "thread-id=" + std::to_string(templates::platform::currentThreadId()) + contextText(context) +
                        ",error=" + std::to_string(code) + "|" + text);
    } catch (...) {
    }
}

void writeStepRecord(int level, const TraceContext& context, const std::string& text) noexcept
{
    try {
        Logger& logger = getLibraryLogger();
        if (!logger.isEnabled(level))
            return;
        writeRecord(logger, level,
                    "thread-id=" + std::to_string(templates::platform::currentThreadId()) + contextText(context) +
                        "|" + text);
    } catch (...) {
    }
}

void writeSourceRecord(int level, const char* file, int line, const TraceContext& context,
                       const std::string& text) noexcept
{
    try {
        Logger& logger = getLibraryLogger();
        if (!logger.isEnabled(level))
            return;
        // The prefix takes the caller's file and line, so the record points at the step and not at
        // this helper.
        writeRecord(logger, level, traceRecordPrefix(file, line) + contextText(context) + "|" + text);
    } catch (...) {
    }
}

}  // namespace quon::runtime::hap
