// The five exports of the logging front library.
#include "quon_log.h"

#include "LibraryInitController.h"
#include "Logging.h"
#include "LoggingBackEnd.h"

#include <type_traits>

using namespace quon::log;
using quon::templates::patterns::LibraryInitController;
using quon::tools::logging::Logging;

// The forwarders pass their arguments on unchanged, so their forms must be the
// back-end's.
static_assert(std::is_same_v<decltype(&QuonLog_SetMode), QuonLogSetModeFn>);
// A changed signature on either side stops the build here instead of passing wrong arguments at
// run time.
static_assert(std::is_same_v<decltype(&QuonLog_GetMode), QuonLogGetModeFn>);
static_assert(std::is_same_v<decltype(&QuonLog_RegisterLogMsgCallback), QuonLogRegisterLogMsgCallbackFn>);

extern "C" {

__attribute__((visibility("default"))) int32_t QuonLog_InitLibrary(void)
{
    try {
        // A repeated call returns before another LibraryInitController is made, so it adds no use.
        if (backEndLoaded())
            return QUONLOG_ALREADY_LOADED;
        LibraryInitController use;
        use.dismiss();
        auto& logger = Logging::getLogger("quon.log.QuonLog");
        if (logger.isEnabled(3))
            logger.log(3, quon::tools::logging::threadRecord("Initializing QuonLog library."));
        LoaderLibraryInitSingleton::instance();
        // Creating the singleton reports no failure itself, so the holder is asked. A back-end
        // that lacks some entries still counts as loaded.
        return backEndLoaded() ? QUONLOG_OK : QUONLOG_NOT_LOADED;
    } catch (...) {
        // No exception may cross the C interface, so a throw is reported as a failed load.
        return QUONLOG_NOT_LOADED;
    }
}

__attribute__((visibility("default"))) int32_t QuonLog_FreeLibrary(void)
{
    // Without a loaded back-end nothing is counted down.
    if (!backEndLoaded())
        return QUONLOG_NOT_LOADED;
    try {
        LibraryInitController::deinit();
    } catch (...) {
        // Nothing may leave the library; the use is counted down either way.
    }
    return QUONLOG_OK;
}

// Gives one of three outcomes: not loaded, entry missing, or the back-end's own result unchanged,
// which need not be a QUONLOG code. The other two forwarders follow the same pattern.
__attribute__((visibility("default"))) int32_t QuonLog_SetMode(int32_t mode, const char* path)
{
    if (!backEndLoaded())
        return QUONLOG_NOT_LOADED;
    QuonLogSetModeFn forward = backEndEntries().setMode;
    return forward ? forward(mode, path) : QUONLOG_NO_ENTRY;
}

__attribute__((visibility("default"))) int32_t QuonLog_GetMode(int32_t* mode)
{
    if (!backEndLoaded())
        return QUONLOG_NOT_LOADED;
    QuonLogGetModeFn forward = backEndEntries().getMode;
    return forward ? forward(mode) : QUONLOG_NO_ENTRY;
}

// Callback and context go on as given, null included; nothing is kept here.
__attribute__((visibility("default"))) int32_t QuonLog_RegisterLogMsgCallback(QuonLogMsgCallback callback,
                                                                              void* context)
{
    if (!backEndLoaded())
        return QUONLOG_NOT_LOADED;
    QuonLogRegisterLogMsgCallbackFn forward = backEndEntries().registerCallback;
    return forward ? forward(callback, context) : QUONLOG_NO_ENTRY;
}

}  // extern "C"
