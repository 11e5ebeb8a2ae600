/*
 * Finds the back-end library at run time and keeps its entry points in one shared table. Loading
 * fills the table before publishing the holder, and the holder alone decides whether the back-end
 * counts as loaded, even when entries are null.
 */
#include "LoggingBackEnd.h"

#include "SharedLibrary.h"

#include <atomic>

namespace quon::log {
namespace {

using templates::platform::SharedLibrary;

std::atomic<SharedLibrary*> holder{nullptr};
BackEndEntries entries;

}  // namespace

bool backEndLoaded() { return holder.load(std::memory_order_acquire) != nullptr; }

const BackEndEntries& backEndEntries() { return entries; }

void loadLoggingBackEnd()
{
    if (backEndLoaded())
        return;
    // The holder does not own the module: the back-end stays mapped.
    SharedLibrary* library = templates::platform::loadRuntimeLibrary("common-logging-quon");
    if (!library)
        return;
    entries = {};
    entries.init = library->function<QuonLogInitFn>("QuonLogInit");
    entries.deinit = library->function<QuonLogDeinitFn>("QuonLogDeinit");
    // Init runs only if deinit exists too, so unloading can always balance it.
    if (entries.init && entries.deinit)
        entries.init();
    entries.setMode = library->function<QuonLogSetModeFn>("QuonLog_SetMode");
    entries.getMode = library->function<QuonLogGetModeFn>("QuonLog_GetMode");
    entries.registerCallback =
        library->function<QuonLogRegisterLogMsgCallbackFn>("QuonLog_RegisterLogMsgCallback");
    // Published last: a reader that sees the holder also sees the filled table.
    holder.store(library, std::memory_order_release);
}

void unloadLoggingBackEnd()
{
    SharedLibrary* library = holder.load(std::memory_order_acquire);
    if (!library)
        return;
    // Must precede the release, since the entry lies inside the module.
    if (entries.init && entries.deinit)
        entries.deinit();
    holder.store(nullptr, std::memory_order_release);
    templates::platform::releaseRuntimeLibrary(library);
}

}  // namespace quon::log
