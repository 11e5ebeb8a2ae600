// A library that is only called from another library's exports: what it
// records of a failure stays below level 5 and counts for no export.
#include "LibraryInitController.h"
#include "Logging.h"

#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint64_t belowAnotherLibraryFails(int level)
{
    using namespace quon::tools::logging;
    const quon::templates::patterns::LibraryInitController use;
    Logger& logger = Logging::getLogger("quon.test.below");
    if (logger.isEnabled(LevelWarning))
        logger.log(level, threadRecord("a failure handed up with its code"));
    return threadErrorRecords();
}

QUON_LOGGING_BELOW_ANOTHER_LIBRARY
