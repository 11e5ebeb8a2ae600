#include "LibraryLogger.h"

#include "Logging.h"

#include <atomic>

namespace quon::genicam {

namespace {
std::atomic<tools::logging::Logger*> libraryLogger{nullptr};
}

tools::logging::Logger& getLibraryLogger()
{
    // Two threads racing here look up the same logger; either store is fine.
    tools::logging::Logger* logger = libraryLogger.load(std::memory_order_acquire);
    if (!logger) {
        logger = &tools::logging::Logging::getLogger("quon.genicam.lib");
        libraryLogger.store(logger, std::memory_order_release);
    }
    return *logger;
}

void resetLibraryLogger()
{
    libraryLogger.store(nullptr, std::memory_order_release);
}

}  // namespace quon::genicam
