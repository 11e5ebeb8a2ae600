/*
 * Collects the library's error messages from the dispatcher's callback into one list guarded by a
 * mutex, which takeErrors empties by a swap under the same lock.
 */
#include "ErrorRecords.h"

#include "outside/logging_dispatcher.h"

#include <mutex>
#include <string>

namespace imgtest {
namespace {

std::mutex lock;
std::vector<std::string> errors;

void listen(void*, int64_t, const char* logger, int32_t level, const char* text)
{
    if (std::string(logger) != "quon.imgstore.lib" || level < 4)
        return;
    const std::string record(text);
    // The fields end at the first "|"; a record without one is kept whole.
    const size_t bar = record.find('|');
    std::lock_guard guard(lock);
    errors.push_back(bar == std::string::npos ? record : record.substr(bar + 1));
}

}  // namespace

void listenToErrors()
{
    LoggingDispatcher_SetLevels("quon.imgstore.lib=5");
    LoggingDispatcher_SetListener(&listen, nullptr);
    takeErrors();
}

std::vector<std::string> takeErrors()
{
    std::lock_guard guard(lock);
    std::vector<std::string> taken;
    taken.swap(errors);
    return taken;
}

}  // namespace imgtest
