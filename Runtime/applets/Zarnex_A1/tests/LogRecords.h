#pragma once
// The log records of the runtime's and the applet's loggers, captured by the
// logging dispatcher stand-in.
#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zarnex::testing {

// The records of the runtime's and the applet's loggers while the scope lives.
class LogRecords {
public:
    // rules: the loggers' thresholds, as QUON_LOG writes them.
    explicit LogRecords(const char* rules = "quon.tavrik.lib=5,quon.wrapper.*=4")
    {
        EXPECT_EQ(LoggingDispatcher_SetLevels(rules), 0);
        LoggingDispatcherTest_StartCapture();
    }
    ~LogRecords() { LoggingDispatcherTest_ClearLevels(); }
    // The runtime's failure records and the applet's records, their messages.
    std::vector<std::string> failures() { return of("quon.tavrik.lib", 5); }
    std::vector<std::string> applet() { return of("quon.wrapper.", 4); }
    // The messages of the loggers whose names begin with logger, at the level;
    // withFields keeps the fields before the message ("thread-id=...|").
    std::vector<std::string> of(const char* logger, int32_t level, bool withFields = false)
    {
        LoggingDispatcherTest_StopCapture();
        std::vector<std::string> out;
        LoggingCapturedRecord r{};
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
            if (LoggingDispatcherTest_GetCaptured(i, &r) == 0 && r.level == level &&
                std::strncmp(r.loggerName, logger, std::strlen(logger)) == 0) {
                const std::string text = r.text;
                out.push_back(withFields ? text : text.substr(text.find('|') + 1));
            }
        return out;
    }
};

}  // namespace zarnex::testing
