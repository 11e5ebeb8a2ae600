#include "Logging.h"

#include "ReadWriteLock.h"
#include "SharedLibrary.h"
#include "outside/logging_dispatcher.h"

#include <map>
#include <mutex>

namespace quon::tools::logging {

using templates::patterns::ReadWriteLockGuard;

namespace {

// The registry that the dispatcher's callbacks act on. Each library compiles
// in its own copy of this file, so the callbacks of one library reach only
// that library's registry. Set before register, cleared after unregister.
std::atomic<Logging*> attachedRegistry{nullptr};

}  // namespace

struct Logging::Impl {
    Logger defaultLogger{0, LevelSilent};
    std::atomic<LoggingGetLoggerFn> getLogger{nullptr};
    std::atomic<LoggingLogFn> log{nullptr};
    // Cleared by the detach callback while other threads may be logging; the
    // dispatcher stays mapped, so a record already on its way is harmless.
    std::atomic<const LoggingDispatcherDescriptor*> descriptor{nullptr};
    std::map<uint32_t, std::unique_ptr<Logger>> loggers;
    // The last threshold of each handle whose set-level callback found no
    // logger. A lookup answered just before such a change puts its logger into
    // the map after the callback; it takes the newer threshold from here.
    std::mutex unclaimedMutex;
    std::map<uint32_t, int32_t> unclaimedThresholds;
    templates::platform::SharedLibrary* dispatcherLibrary = nullptr;
    templates::platform::ReadWriteLock lock;
};

Logging::Logging() : impl_(std::make_unique<Impl>()) {}

Logging::~Logging()
{
    // Unregister before the loggers go: once unregister has returned, no
    // set-level callback can reach loggers that are being destroyed.
    if (const auto* descriptor = impl_->descriptor.exchange(nullptr))
        descriptor->unregisterClient(this);
    Logging* self = this;
    attachedRegistry.compare_exchange_strong(self, nullptr);
    {
        ReadWriteLockGuard guard(&impl_->lock, ReadWriteLockGuard::Exclusive);
        impl_->loggers.clear();
    }
    // The holder does not own the module: the dispatcher stays mapped.
    templates::platform::releaseRuntimeLibrary(impl_->dispatcherLibrary);
    impl_->dispatcherLibrary = nullptr;
}

void Logging::attachDispatcher()
{
    using namespace templates::platform;
    SharedLibrary* library = loadRuntimeLibrary("common-logging-dispatcher");
    if (!library)
        return;
    const auto* descriptor =
        static_cast<const LoggingDispatcherDescriptor*>(library->symbol(LOGGING_DISPATCHER_DESCRIPTOR_NAME));
    if (!descriptor || !descriptor->registerClient || !descriptor->unregisterClient) {
        releaseRuntimeLibrary(library);
        return;
    }
    impl_->dispatcherLibrary = library;
    attachedRegistry.store(this);
    // Published before register so that a detach during register is not lost.
    impl_->descriptor.store(descriptor);
    LoggingGetLoggerFn getLogger = nullptr;
    LoggingLogFn log = nullptr;
    descriptor->registerClient(this, &Logging::onDispatcherDetach, &Logging::onDispatcherSetLevel, &getLogger,
                               &log);
    if (!getLogger || !log) {
        // A dispatcher that did not fill both slots cannot be used.
        if (impl_->descriptor.exchange(nullptr))
            descriptor->unregisterClient(this);
        return;
    }
    impl_->getLogger.store(getLogger);
    impl_->log.store(log);
}

bool Logging::attached() const
{
    return impl_->descriptor.load() && impl_->getLogger.load() && impl_->log.load();
}

Logger& Logging::lookupLogger(const std::string& name)
{
    LoggingGetLoggerFn getLogger = impl_->getLogger.load();
    if (!impl_->descriptor.load() || !getLogger)
        return impl_->defaultLogger;
    uint32_t handle = 0;
    int32_t threshold = 0;
    getLogger(name.c_str(), &handle, &threshold);
    ReadWriteLockGuard guard(&impl_->lock, ReadWriteLockGuard::Exclusive);
    auto found = impl_->loggers.find(handle);
    if (found != impl_->loggers.end())
        return *found->second;
    {
        std::lock_guard<std::mutex> unclaimed(impl_->unclaimedMutex);
        auto later = impl_->unclaimedThresholds.find(handle);
        if (later != impl_->unclaimedThresholds.end()) {
            threshold = later->second;
            impl_->unclaimedThresholds.erase(later);
        }
    }
    auto inserted = impl_->loggers.emplace(handle, std::make_unique<Logger>(handle, threshold));
    return *inserted.first->second;
}

void Logging::forwardLog(uint32_t handle, int level, const char* text, uint32_t reserved1, uint32_t reserved2)
{
    if (!impl_->descriptor.load(std::memory_order_acquire))
        return;
    if (LoggingLogFn log = impl_->log.load(std::memory_order_acquire))
        log(handle, level, text, reserved1, reserved2);
}

void Logging::onDispatcherDetach()
{
    if (Logging* registry = attachedRegistry.load())
        registry->impl_->descriptor.store(nullptr);
}

void Logging::onDispatcherSetLevel(uint32_t handle, int32_t threshold)
{
    Logging* registry = attachedRegistry.load();
    if (!registry)
        return;
    Impl& impl = *registry->impl_;
    ReadWriteLockGuard guard(&impl.lock, ReadWriteLockGuard::Shared);
    auto found = impl.loggers.find(handle);
    if (found != impl.loggers.end()) {
        found->second->setLevel(threshold);
        return;
    }
    // Kept while the shared lock is held, so that a lookup of this handle
    // (exclusive) either sees it or put its logger in the map before.
    std::lock_guard<std::mutex> unclaimed(impl.unclaimedMutex);
    impl.unclaimedThresholds[handle] = threshold;
}

}  // namespace quon::tools::logging
