#pragma once
// Named loggers of one library, attached to the outside logging dispatcher.
//
// Use:
//     static Logger& log = ...;   // see "Lifetime" below before caching
//     Logger& log = Logging::getLogger("quon.tavrik.lib");
//     if (log.isEnabled(5))
//         log.log(5, threadRecord(",error=" + std::to_string(code), "Something failed"));
//
// Levels: 1 call traces, 2 and 3 informational, 4 failures the caller
// survives, 5 errors, 6 severe errors. A logger passes a level at or above its
// threshold; 7 passes nothing. Until the dispatcher is attached every logger
// is silent, and without a dispatcher library nothing fails.
//
// Lifetime: the loggers belong to the library's `Logging`, which dies when the
// library's use count (LibraryInitController) drops to zero; a cached
// reference must be forgotten in the same tear-down.
//
// Thread guarantees: Logger and Logging are thread-safe.
#include "GuardedSingleton.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct LoggingDispatcherDescriptor;

namespace quon::tools::logging {

enum LogLevel : int {
    LevelTrace = 1,
    LevelInfo = 2,
    LevelNotice = 3,
    LevelWarning = 4,
    LevelError = 5,
    LevelSevere = 6,
    LevelSilent = 7,
};

class Logger {
public:
    Logger(uint32_t handle, int32_t threshold);
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // True when level reaches the threshold and the calling thread is not muted.
    // The threshold test is inline: exports ask it on every call.
    bool isEnabled(int level) const
    {
        return level >= threshold_.load(std::memory_order_relaxed) && threadPasses();
    }
    // Passes the record to the dispatcher without testing the level: call
    // isEnabled first and build the text only when it returns true.
    void log(int level, const std::string& text, uint32_t reserved1 = 0, uint32_t reserved2 = 0) const;
    void log(int level, const char* text, uint32_t reserved1 = 0, uint32_t reserved2 = 0) const;
    // Mutes (false) or unmutes (true) this logger for the calling thread.
    // Returns true when the thread was not muted before the call.
    bool setThreadEnabled(bool enable);
    void setLevel(int32_t threshold);
    int32_t level() const { return threshold_.load(std::memory_order_relaxed); }
    uint32_t handle() const;

private:
    bool threadPasses() const;

    // The dispatcher may change the threshold from any thread while others
    // test it, so it is atomic; the test itself takes no lock.
    std::atomic<int32_t> threshold_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Logger* createLogger(uint32_t handle, int32_t threshold);
void destroyLogger(Logger* logger);  // null ignored

class Logging : public templates::patterns::GuardedSingleton<Logging> {
public:
    Logging();
    ~Logging() override;

    // The library's registry; the first call attaches the dispatcher.
    static Logging* instance() { return GuardedSingleton<Logging>::instance(); }
    // The logger for a name through the library's registry; never fails.
    static Logger& getLogger(const std::string& name) { return instance()->lookupLogger(name); }

    // The logger for a name; owned by this registry. Two names that the
    // dispatcher gives the same handle share one logger.
    Logger& lookupLogger(const std::string& name);
    // Hands one record to the dispatcher when attached; otherwise nothing.
    void forwardLog(uint32_t handle, int level, const char* text, uint32_t reserved1, uint32_t reserved2);
    bool attached() const;

    // The callbacks handed to the dispatcher.
    static void onDispatcherDetach();
    static void onDispatcherSetLevel(uint32_t handle, int32_t threshold);

    void init() override { attachDispatcher(); }

private:
    void attachDispatcher();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The error records (level 5 and above) that this library's loggers have
// written on the calling thread. One failure writes one record, where it is
// made: an export's boundary that finds the count grown since the call began
// passes the code on without writing a second.
uint64_t threadErrorRecords() noexcept;

// Whether this library answers its callers itself. A library that is only
// ever called from another library's exports (the stand-ins of a driver, of
// the design-tool runtime, an applet) cannot see that library's count of
// records: the export that answers the failure writes its one error record,
// so such a library writes what it finds at level 4 at most and hands the
// cause up with its code. One of its files says so with
// QUON_LOGGING_BELOW_ANOTHER_LIBRARY.
bool answersItsCallers() noexcept;
#define QUON_LOGGING_BELOW_ANOTHER_LIBRARY \
    bool quon::tools::logging::answersItsCallers() noexcept { return false; }

// "thread-id=<id><fields>|<message>": the usual form of a record that is not
// a call trace. fields, when given, start with a comma (",error=-5").
std::string threadRecord(const std::string& fields, const std::string& message);
std::string threadRecord(const std::string& message);

}  // namespace quon::tools::logging
