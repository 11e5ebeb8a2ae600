#include "Logging.h"

#include "RecursiveMutex.h"
#include "ThreadId.h"

#include <pthread.h>

#include <cstdint>
#include <set>
#include <type_traits>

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
// Each thread's count of error records sits under a thread key. Not in an
// initial-exec thread_local: one such variable makes the library's whole
// thread-local block static, which a library opened with dlopen must fit
// into the loader's few hundred bytes of reserve ("cannot allocate memory
// in static TLS block" past them). Nor in a plain one: see ThreadId.h.
struct ErrorRecordsKey {
    pthread_key_t key{};
    bool valid = pthread_key_create(&key, nullptr) == 0;
};
static_assert(std::is_trivially_destructible_v<ErrorRecordsKey>);  // never deleted: threads count until the end

ErrorRecordsKey& errorRecordsKey()
{
    static ErrorRecordsKey records;
    return records;
}

uintptr_t errorRecordsOfThread()
{
    const ErrorRecordsKey& records = errorRecordsKey();
    return records.valid ? reinterpret_cast<uintptr_t>(pthread_getspecific(records.key)) : 0;
}
}  // namespace

uint64_t threadErrorRecords() noexcept { return errorRecordsOfThread(); }

// Weak: a library below another library's exports defines its own
// (QUON_LOGGING_BELOW_ANOTHER_LIBRARY), bound within that library.
__attribute__((weak)) bool answersItsCallers() noexcept { return true; }

void Logger::log(int level, const char* text, uint32_t reserved1, uint32_t reserved2) const
{
    if (level >= LevelError && !answersItsCallers())
        level = LevelWarning;
    if (level >= LevelError)
        if (const ErrorRecordsKey& records = errorRecordsKey(); records.valid)
            (void)pthread_setspecific(records.key, reinterpret_cast<void*>(errorRecordsOfThread() + 1));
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
