/*
 * Backs the design-file tests with captured log records and temporary environment changes. A
 * RecordCapture attaches the library's logging, opens all levels and starts the capture, which its
 * destructor stops; records() and has() read from the dispatcher's shared capture store.
 * Environment changes affect the whole process, so nested ScopedEnv objects must end in reverse
 * order to restore the right values.
 */
#include "HapTestSupport.h"

#include "LibraryInitController.h"

#include <outside/logging_dispatcher.h>
#include <logging_dispatcher_test.h>

#include <cstdlib>

namespace quon::runtime::hap::testing {

std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << r.logger << " " << r.level << " " << r.text;
}

RecordCapture::RecordCapture()
{
    attachLibraryLogging();
    LoggingDispatcher_SetLevels("*=1");
    LoggingDispatcherTest_StartCapture();
}

RecordCapture::~RecordCapture() { LoggingDispatcherTest_StopCapture(); }

std::vector<Record> RecordCapture::records(const std::string& logger) const
{
    std::vector<Record> out;
    LoggingCapturedRecord record;
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && logger == record.loggerName)
            out.push_back({record.loggerName, record.level, record.text});
    return out;
}

bool RecordCapture::has(int level, const std::string& tail, const std::string& logger) const
{
    for (const Record& r : records(logger))
        if (r.level == level && r.text.size() >= tail.size() &&
            r.text.compare(r.text.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
{
    if (const char* old = std::getenv(name))
        saved_ = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void attachLibraryLogging()
{
    // The dispatcher stays attached until the program ends.
    static templates::patterns::LibraryInitController use;
    (void)use;
}

std::string envOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace quon::runtime::hap::testing
