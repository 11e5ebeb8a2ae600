/*
 * Captures log records and user-event notifications so that a test can compare them after the
 * client has run. LogCapture records from its construction to its destruction, and texts() filters
 * what was kept. Recorder is installed as a plain function with its own address as context; the
 * callback copies each record into a Notification under a mutex, so one thread can deliver while
 * the test reads. waitFor() suits events from another thread, where a test polls such a recorder
 * until the expected state is reached.
 */
#pragma once
// Helpers shared by the generic-service client tests.
#include "GsUserEvent.h"
#include "Logging.h"
#include "logging_dispatcher_test.h"
#include "outside/logging_dispatcher.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quon::gsclient::testing {

// Polls until the condition holds; false after the time-out.
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    // The steady clock is not moved by changes of the system time. The condition is tested before
    // the deadline, so it runs at least once even with a time-out of zero.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Keeps the client's level-2 records (and above) of the test in memory.
class LogCapture {
public:
    LogCapture()
    {
        tools::logging::Logging::instance();
        // The two named loggers are set to 2 and the asterisk sets all others to 7. Levels are set
        // before the capture starts.
        LoggingDispatcher_SetLevels("GsServiceConnection=2,quon.core.plex.ProtocolClient=2,*=7");
        LoggingDispatcherTest_StartCapture();
    }
    ~LogCapture() { LoggingDispatcherTest_StopCapture(); }
    // The records of one logger whose text holds the given part.
    std::vector<std::string> texts(const std::string& part = "service protocol error",
                                   const std::string& logger = "GsServiceConnection") const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i) {
            LoggingCapturedRecord record{};
            // The result is checked first, so the fields of a record that was not filled in are
            // not read.
            if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && logger == record.loggerName &&
                std::string(record.text).find(part) != std::string::npos)
                out.push_back(record.text);
        }
        return out;
    }
};

// One notification as the callback saw it.
struct Notification {
    int32_t type;
    int32_t value;
    uint64_t uids[4];
    int32_t numbers[4];
    std::vector<std::string> propertyNames;
    std::string text;
};

// Collects notifications; an optional hook runs inside the callback.
class Recorder {
public:
    static void callback(uint64_t, const UserEventRecord* record, void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        // A null text becomes an empty string, since std::string must not be built from null.
        // Everything is copied, so a Notification does not depend on the record after the
        // callback.
        Notification n{record->type, record->value, {}, {}, {}, record->text ? record->text : ""};
        for (int i = 0; i < 4; ++i) {
            n.uids[i] = record->uids[i];
            n.numbers[i] = record->numbers[i];
        }
        for (uint32_t i = 0; i < record->propertyCount; ++i)
            n.propertyNames.push_back(record->propertyNames[i]);
        // Runs before the mutex is taken, so a hook may call taken() or types() without a
        // deadlock. The current notification is not in the list yet, and a test waiting for it
        // wakes only after the hook is done.
        if (self->hook)
            self->hook(*record);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->seen.push_back(n);
    }
    std::vector<Notification> taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Emptying and returning happen under one lock, so no notification is lost or seen twice.
        return std::exchange(seen, {});
    }
    std::vector<int32_t> types()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<int32_t> out;
        for (auto& n : seen)
            out.push_back(n.type);
        return out;
    }
    size_t count(int32_t type)
    {
        std::lock_guard<std::mutex> guard(mutex);
        size_t c = 0;
        for (auto& n : seen)
            c += n.type == type;
        return c;
    }
    // Read without the lock; set it before events can arrive.
    std::function<void(const UserEventRecord&)> hook;
    std::mutex mutex;
    std::vector<Notification> seen;
};

}  // namespace quon::gsclient::testing
