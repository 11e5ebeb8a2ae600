#include "Logging.h"

#include "RecursiveMutex.h"
#include "ThreadId.h"

#include <set>

namespace quon::tools::logging {

using templates::patterns::RecursiveMutexGuard;

struct Logger::Impl {
    explicit Impl(uint32_t h) : handle(h) {}
    const uint32_t handle;
    mutable templates::platform::RecursiveMutex mutex;
    std::set<int32_t> muted;
    // Lets isEnabled skip the mutex while no thread is muted (the usual case).
    std::atomic<int32_t> mutedCount{0};
};

Logger::Logger(uint32_t handle, int32_t threshold) : threshold_(threshold), impl_(std::make_unique<Impl>(handle)) {}

Logger::~Logger() = default;

bool Logger::threadPasses() const
{
    if (impl_->mutedCount.load(std::memory_order_acquire) == 0)
        return true;
    RecursiveMutexGuard guard(impl_->mutex);
    return impl_->muted.count(templates::platform::currentThreadId()) == 0;
}

void Logger::log(int level, const std::string& text, uint32_t reserved1, uint32_t reserved2) const
{
    log(level, text.c_str(), reserved1, reserved2);
}

namespace {
// The default model, not initial-exec: a library with any initial-exec
// variable must fit its whole thread-local block into the few hundred bytes
// the loader keeps for libraries opened later with dlopen, and past them
// the opening fails ("cannot allocate memory in static TLS block").
thread_local uint64_t errorRecordsOfThread = 0;
}  // namespace

uint64_t threadErrorRecords() noexcept { return errorRecordsOfThread; }

void Logger::log(int level, const char* text, uint32_t reserved1, uint32_t reserved2) const
{
    if (level >= LevelError)
        ++errorRecordsOfThread;
    if (Logging* registry = Logging::existing())
        registry->forwardLog(impl_->handle, level, text ? text : "", reserved1, reserved2);
}

bool Logger::setThreadEnabled(bool enable)
{
    const int32_t self = templates::platform::currentThreadId();
    RecursiveMutexGuard guard(impl_->mutex);
    bool wasEnabled;
    if (enable) {
        wasEnabled = impl_->muted.erase(self) == 0;
    } else {
        wasEnabled = impl_->muted.insert(self).second;
    }
    impl_->mutedCount.store(static_cast<int32_t>(impl_->muted.size()), std::memory_order_release);
    return wasEnabled;
}

void Logger::setLevel(int32_t threshold) { threshold_.store(threshold, std::memory_order_relaxed); }

uint32_t Logger::handle() const { return impl_->handle; }

Logger* createLogger(uint32_t handle, int32_t threshold) { return new Logger(handle, threshold); }

void destroyLogger(Logger* logger) { delete logger; }

std::string threadRecord(const std::string& fields, const std::string& message)
{
    return "thread-id=" + std::to_string(templates::platform::currentThreadId()) + fields + "|" + message;
}

std::string threadRecord(const std::string& message) { return threadRecord(std::string(), message); }

}  // namespace quon::tools::logging
