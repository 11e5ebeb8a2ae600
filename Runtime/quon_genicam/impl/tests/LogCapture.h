#pragma once
// Keeps the records of the camera-control loggers in memory during a test.
#include "Logging.h"
#include "logging_dispatcher_test.h"
#include "outside/logging_dispatcher.h"

#include <string>
#include <vector>

namespace quon::genicam::testing {

class LogCapture {
public:
    explicit LogCapture(const char* levels = "quon.genicam.lib=5,quon.core.GenICamManager=3,*=7")
    {
        tools::logging::Logging::instance();
        LoggingDispatcher_SetLevels(levels);
        LoggingDispatcherTest_StartCapture();
    }
    ~LogCapture()
    {
        LoggingDispatcherTest_StopCapture();
        LoggingDispatcherTest_ClearLevels();
    }
    // Texts of the records of one logger, in order.
    std::vector<std::string> texts(const std::string& logger = "quon.genicam.lib") const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i) {
            LoggingCapturedRecord record{};
            if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && logger == record.loggerName)
                out.push_back(record.text);
        }
        return out;
    }
    // Messages of one logger's check records ("thread-id=...|message").
    std::vector<std::string> failures(const std::string& logger = "quon.genicam.lib") const
    {
        std::vector<std::string> out;
        for (const std::string& text : texts(logger))
            if (text.rfind("thread-id=", 0) == 0)
                out.push_back(text.substr(text.find('|') + 1));
        return out;
    }
};

}  // namespace quon::genicam::testing
