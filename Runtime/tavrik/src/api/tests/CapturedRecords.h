#pragma once
// The library's failure records as the logging dispatcher stand-in captured
// them (LoggingDispatcherTest_StartCapture): the level-5 records of
// "quon.tavrik.lib", each "<arguments>,error=<code>|<message>".
#include <logging_dispatcher_test.h>

#include <string>
#include <vector>

namespace quon::testing {

inline std::vector<std::string> capturedLibraryFailures()
{
    std::vector<std::string> texts;
    LoggingCapturedRecord record;
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && record.level == 5 &&
            std::string(record.loggerName) == "quon.tavrik.lib")
            texts.push_back(record.text);
    return texts;
}

// The message part of a failure record (after the argument text).
inline std::string messageOf(const std::string& record) { return record.substr(record.find('|') + 1); }

}  // namespace quon::testing
