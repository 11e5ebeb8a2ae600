#include "LibraryLogger.h"

#include <atomic>

namespace quon::imgstore {
namespace {

std::atomic<Logger*> cachedLogger{nullptr};

void resetLogger() { cachedLogger.store(nullptr, std::memory_order_release); }

}  // namespace

Logger& libraryLogger()
{
    if (Logger* logger = cachedLogger.load(std::memory_order_acquire))
        return *logger;
    Logger& logger = quon::tools::logging::Logging::getLogger("quon.imgstore.lib");
    cachedLogger.store(&logger, std::memory_order_release);
    return logger;
}

LibraryUse::LibraryUse()
{
    using quon::templates::patterns::LibraryInitController;
    // The first use created a fresh registry: forget the old logger when it
    // goes, and create the logging singleton now so that it is registered
    // for the tear-down of this registry.
    if (LibraryInitController::useCount() == 1) {
        LibraryInitController::addTearDown(&resetLogger);
        libraryLogger();
    }
}

void giveBackUse() { quon::templates::patterns::LibraryInitController::deinit(); }

}  // namespace quon::imgstore
