// The exported entries of the dispatcher stand-in: the descriptor that the
// libraries register through, the control functions and the test interface.
#include "Dispatcher.h"
#include "LibraryThread.h"
#include "ThreadJoin.h"
#include "logging_dispatcher_test.h"

#include <chrono>
#include <cstring>
#include <thread>

using quon::sim::logging::Dispatcher;
using quon::sim::logging::LevelRule;

namespace {

// Both output pointers are checked before anything is written or registered, so a refused call
// changes nothing. The lambdas capture nothing, which lets them convert to plain function
// pointers.
int32_t registerClient(void* client, LoggingDetachCallback onDetach, LoggingSetLevelCallback onSetLevel,
                       LoggingGetLoggerFn* getLogger, LoggingLogFn* log)
{
    if (!getLogger || !log)
        return -1;
    *getLogger = [](const char* name, uint32_t* handle, int32_t* threshold) {
        Dispatcher::instance().getLogger(name, handle, threshold);
    };
    *log = [](uint32_t handle, int32_t level, const char* text, uint32_t, uint32_t) {
        Dispatcher::instance().log(handle, level, text);
    };
    // Registered last, so a level callback that arrives at once finds the client's function
    // pointers already filled in.
    return Dispatcher::instance().registerClient(client, onDetach, onSetLevel);
}

void unregisterClient(void* client) { Dispatcher::instance().unregisterClient(client); }

// size must be at least 1, or size - 1 wraps around. A 128-byte field takes up to 127 bytes and
// the terminating zero.
void copyCut(char* to, size_t size, const std::string& from)
{
    size_t n = std::min(size - 1, from.size());
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// State of the single churn thread. The mutex orders starting and stopping; stop and switches are
// atomic because the thread uses them without that mutex.
struct Churn {
    std::mutex mutex;
    quon::templates::platform::LibraryThread thread;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> switches{0};
};

// Never deleted, so a churn thread still running at process exit keeps a valid object.
Churn& churn()
{
    static Churn* c = new Churn;
    return *c;
}

}  // namespace

extern "C" {

// A const object at namespace scope has internal linkage in C++; this extern declaration is what
// lets the symbol be exported.
__attribute__((visibility("default"))) extern const LoggingDispatcherDescriptor logging_dispatcher_descriptor;
const LoggingDispatcherDescriptor logging_dispatcher_descriptor = {&registerClient, &unregisterClient};

__attribute__((visibility("default"))) int32_t LoggingDispatcher_SetOutput(int32_t mode, const char* path)
{
    return Dispatcher::instance().setOutput(mode, path);
}

__attribute__((visibility("default"))) int32_t LoggingDispatcher_GetOutput(void)
{
    return Dispatcher::instance().output();
}

__attribute__((visibility("default"))) void LoggingDispatcher_SetListener(LoggingRecordListener listener,
                                                                          void* context)
{
    Dispatcher::instance().setListener(listener, context);
}

__attribute__((visibility("default"))) int32_t LoggingDispatcher_SetLevels(const char* rules)
{
    if (!rules)
        return -1;
    // One malformed entry refuses the whole text and leaves the rules in force untouched. An empty
    // text parses to no rules, so it changes nothing and returns 0.
    auto parsed = quon::sim::logging::parseLevelRules(rules);
    if (!parsed)
        return -1;
    Dispatcher::instance().applyRules(*parsed);
    return 0;
}

__attribute__((visibility("default"))) int32_t LoggingDispatcher_GetLevel(const char* name)
{
    return Dispatcher::instance().thresholdOf(name);
}

__attribute__((visibility("default"))) void LoggingDispatcher_DetachAll(void) { Dispatcher::instance().detachAll(); }

__attribute__((visibility("default"))) int32_t LoggingDispatcher_ClientCount(void)
{
    return Dispatcher::instance().clientCount();
}

__attribute__((visibility("default"))) void LoggingDispatcherTest_StartCapture(void)
{
    Dispatcher::instance().startCapture();
}

__attribute__((visibility("default"))) void LoggingDispatcherTest_StopCapture(void)
{
    Dispatcher::instance().stopCapture();
}

__attribute__((visibility("default"))) int32_t LoggingDispatcherTest_CapturedCount(void)
{
    return static_cast<int32_t>(Dispatcher::instance().capturedCount());
}

__attribute__((visibility("default"))) int32_t LoggingDispatcherTest_GetCaptured(int32_t index,
                                                                                 LoggingCapturedRecord* out)
{
    Dispatcher::Captured r;
    // A negative index is refused before the cast to size_t. r is a copy, so cutting the strings
    // below needs no lock.
    if (!out || index < 0 || !Dispatcher::instance().capturedAt(static_cast<size_t>(index), r))
        return -1;
    out->handle = r.handle;
    out->level = r.level;
    copyCut(out->loggerName, sizeof out->loggerName, r.loggerName);
    copyCut(out->text, sizeof out->text, r.text);
    return 0;
}

__attribute__((visibility("default"))) int32_t LoggingDispatcherTest_StartChurn(const char* pattern,
                                                                                int32_t thresholdA,
                                                                                int32_t thresholdB,
                                                                                int32_t detachAfterMs)
{
    // Thresholds start at 1 because this path skips parseLevelRules, which would turn 0 into 1.
    // The pattern is not parsed either, so '=' and ',' in it are literal.
    if (!pattern || !*pattern || thresholdA < 1 || thresholdA > 7 || thresholdB < 1 || thresholdB > 7)
        return -1;
    Churn& c = churn();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.thread.joinable())
        return -1;
    // Reset before the thread starts; a stop flag left from the last run would end the new loop at
    // once.
    c.stop = false;
    c.switches = 0;
    // The pattern is copied into a string because the caller's pointer may be gone while the
    // thread runs.
    c.thread = quon::templates::platform::LibraryThread("quon-log-churn", [&c, rule = std::string(pattern), thresholdA, thresholdB, detachAfterMs] {
        auto start = std::chrono::steady_clock::now();
        bool useA = true;
        while (!c.stop.load()) {
            // applyRules replaces the rule with the same pattern, so the list does not grow with
            // each switch. Thresholds 1 and 5 give 1, 5, 1 and so on.
            Dispatcher::instance().applyRules({LevelRule{rule, useA ? thresholdA : thresholdB}});
            useA = !useA;
            c.switches.fetch_add(1);
            // Tested after a switch, so a delay of 0 still makes one switch before detaching. A
            // negative delay leaves the loop to run until stop is set.
            if (detachAfterMs >= 0 &&
                std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(detachAfterMs)) {
                Dispatcher::instance().detachAll();
                return;
            }
            std::this_thread::yield();
        }
    });
    return 0;
}

__attribute__((visibility("default"))) int32_t LoggingDispatcherTest_StopChurn(void)
{
    Churn& c = churn();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!c.thread.joinable())
        return -1;
    // Must come before the join, since without a detach delay nothing else ends the loop.
    c.stop = true;
    quon::templates::platform::joinUnlessSelf(c.thread);
    return c.switches.load();
}

// Takes no lock, so it can be polled while a start or stop is in progress.
__attribute__((visibility("default"))) int32_t LoggingDispatcherTest_ChurnSwitches(void)
{
    return churn().switches.load();
}

__attribute__((visibility("default"))) void LoggingDispatcherTest_ClearLevels(void)
{
    Dispatcher::instance().clearRules();
}

}  // extern "C"
