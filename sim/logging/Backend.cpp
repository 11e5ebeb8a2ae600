// Stand-in for the outside logging back-end "common-logging-quon": sets the
// output of the logging dispatcher and hands its records to an application's
// callback.
#include "outside/logging_backend.h"
#include "outside/logging_dispatcher.h"

#include <mutex>

namespace {

// Guards initCount. The lock is not recursive, so initialised() must not be called by code that
// already holds it.
std::mutex stateMutex;
// Calls nest: after two inits and one deinit the count is 1 and the back-end still counts as
// initialised.
int32_t initCount = 0;

bool initialised()
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return initCount > 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t QuonLogInit(void)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    ++initCount;
    return 0;
}

__attribute__((visibility("default"))) int32_t QuonLogDeinit(void)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    // Refusing a surplus deinit here keeps the count from going below zero.
    if (initCount == 0)
        return QUONLOG_ERROR_NOT_INITIALISED;
    // Only the deinit that takes the count from 1 to 0 removes the listener; the output mode stays
    // as last set.
    if (--initCount == 0)
        LoggingDispatcher_SetListener(nullptr, nullptr);
    return 0;
}

__attribute__((visibility("default"))) int32_t QuonLog_SetMode(int32_t mode, const char* path)
{
    if (!initialised())
        return QUONLOG_ERROR_NOT_INITIALISED;
    // The mode goes to the dispatcher untranslated, so the build must stop if the two sets of
    // constants ever differ.
    static_assert(QUONLOG_MODE_OFF == LOGGING_OUTPUT_OFF && QUONLOG_MODE_STDERR == LOGGING_OUTPUT_STDERR &&
                  QUONLOG_MODE_FILE == LOGGING_OUTPUT_FILE);
    switch (LoggingDispatcher_SetOutput(mode, path)) {
    case 0:
        return 0;
    case -2:
        return QUONLOG_ERROR_FILE;
    // Every result other than 0 and -2 is reported as a bad argument.
    default:
        return QUONLOG_ERROR_ARGUMENT;
    }
}

__attribute__((visibility("default"))) int32_t QuonLog_GetMode(int32_t* mode)
{
    if (!initialised())
        return QUONLOG_ERROR_NOT_INITIALISED;
    if (!mode)
        return QUONLOG_ERROR_ARGUMENT;
    *mode = LoggingDispatcher_GetOutput();
    return 0;
}

__attribute__((visibility("default"))) int32_t QuonLog_RegisterLogMsgCallback(QuonLogMsgCallback callback,
                                                                              void* context)
{
    if (!initialised())
        return QUONLOG_ERROR_NOT_INITIALISED;
    // The dispatcher's listener has the callback's form.
    LoggingRecordListener listener = callback;
    // A null callback is passed on unchecked, the same call the last deinit makes.
    LoggingDispatcher_SetListener(listener, context);
    return 0;
}

}  // extern "C"
