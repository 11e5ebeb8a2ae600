#include "Logging.h"

#include "RecursiveMutex.h"
#include "ThreadId.h"

#include <set>

namespace quon::tools::logging {

using templates::patterns::RecursiveMutexGuard;

struct Logger::Impl {
    explicit Impl(uint32_t h, int32_t t) : handle(h), threshold(t) {}
    const uint32_t handle;
    // The dispatcher may change the threshold from any thread while others
    // test it, so it is atomic; the test itself takes no lock.
    std::atomic<int32_t> threshold;
    mutable templates::platform::RecursiveMutex mutex;
    std::set<int32_t> muted;
    // Lets isEnabled skip the mutex while no thread is muted (the usual case).
    std::atomic<int32_t> mutedCount{0};
};

Logger::Logger(uint32_t handle, int32_t threshold) : impl_(std::make_unique<Impl>(handle, threshold)) {}

Logger::~Logger() = default;

bool Logger::isEnabled(int level) const
{
    if (level < impl_->threshold.load(std::memory_order_relaxed))
        return false;
    if (impl_->mutedCount.load(std::memory_order_acquire) == 0)
        return true;
    RecursiveMutexGuard guard(impl_->mutex);
    return impl_->muted.count(templates::platform::currentThreadId()) == 0;
}

void Logger::log(int level, const std::string& text, uint32_t reserved1, uint32_t reserved2) const
{
    log(level, text.c_str(), reserved1, reserved2);
}

void Logger::log(int level, const char* text, uint32_t reserved1, uint32_t reserved2) const
{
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

void Logger::setLevel(int32_t threshold) { impl_->threshold.store(threshold, std::memory_order_relaxed); }

int32_t Logger::level() const { return impl_->threshold.load(std::memory_order_relaxed); }

uint32_t Logger::handle() const { return impl_->handle; }

Logger* createLogger(uint32_t handle, int32_t threshold) { return new Logger(handle, threshold); }

void destroyLogger(Logger* logger) { delete logger; }

std::string threadRecord(const std::string& fields, const std::string& message)
{
    return "thread-id=" + std::to_string(templates::platform::currentThreadId()) + fields + "|" + message;
}

std::string threadRecord(const std::string& message) { return threadRecord(std::string(), message); }

}  // namespace quon::tools::logging
