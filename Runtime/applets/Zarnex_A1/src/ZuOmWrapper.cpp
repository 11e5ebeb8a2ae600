/*
 * Connects an applet object to a runtime library loaded with dlopen, and forwards parameter access
 * to the handle opened there. loadRuntimeEntries has to come before initRuntimeHandle, which looks
 * up its opening functions in the loaded module. Both leave their results in the shared
 * RuntimeBinding, and the lower-parameter calls answer ZU_ERR_NOT_AVAILABLE until the function
 * they need and the lower handle are present. The event lookups depend instead on the design given
 * to setBoardAndDesign. A monotonic sleep helper stands apart from all this.
 */
#include "ZuOmWrapper.h"

#include "OpenGrabbers.h"
#include "LibraryEnd.h"
#include "ParameterInfoBuilderXML.h"

#include <outside/modrun.h>
#include <tavrik5_errors.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <time.h>

namespace zarnex {

using quon::templates::platform::openLibraryUnlessEnded;
using quon::tools::logging::Logging;
using quon::tools::logging::threadRecord;

void logRecord(Logger& logger, int level, const std::string& message)
{
    // The level is tested first, so the thread prefix is added only for records that will be
    // written.
    if (logger.isEnabled(level))
        logger.log(level, threadRecord(message));
}

ZuOmWrapper::ZuOmWrapper(int32_t portCount) : binding_(std::make_unique<RuntimeBinding>(portCount)) {}

// The failure paths below return the result of this call directly, so one statement both records
// the code and reports it.
int32_t ZuOmWrapper::setLastError(int32_t code) { return binding_->lastError.store(code); }

int32_t ZuOmWrapper::getLastError() const { return binding_->lastError.load(); }

ZuOmWrapper::~ZuOmWrapper()
{
    // Undoes the rememberGrabber of a successful initRuntimeHandle. It also runs for an object
    // whose opening failed, so forgetGrabber has to accept a wrapper that was never registered.
    forgetGrabber(this);
    // Gives back the reference taken in loadRuntimeEntries, which dlopen counts even with
    // RTLD_NOLOAD. The function pointers in the binding must not be called after this.
    if (binding_->runtimeModule)
        ::dlclose(binding_->runtimeModule);
    // The design given to setBoardAndDesign is closed here, so its giver must not close it as
    // well. The board handle is left alone.
    if (binding_->designHandle)
        modrunCloseDesign(binding_->designHandle);
}

// Virtual, so records written by the methods here go to the logger of a derived class that
// overrides it.
Logger& ZuOmWrapper::getLogger()
{
    if (!logger_)
        logger_ = &Logging::getLogger("quon.wrapper.ZuOmWrapper");
    return *logger_;
}

int32_t ZuOmWrapper::loadRuntimeEntries(const char* libraryName)
{
    // The copy of the runtime that opened this grabber is already in the
    // process; only without one is it looked for, first in the lib folder of
    // the applet's own installation (dll/<board folder>/../../lib).
    void* module = openLibraryUnlessEnded(libraryName, RTLD_NOW | RTLD_NOLOAD);
    // The address of logRecord serves only to make dladdr name the file of the library that
    // contains this code.
    Dl_info self{};
    if (!module && ::dladdr(reinterpret_cast<void*>(&logRecord), &self) && self.dli_fname) {
        const std::string path = self.dli_fname;
        // With the file /opt/a/dll/b/libx.so the folder is /opt/a/dll/b, and the library is looked
        // for in /opt/a/dll/b/../../lib, which is /opt/a/lib. A path without a slash skips this
        // attempt.
        const std::size_t separator = path.rfind('/');
        if (separator != std::string::npos)
            module = openLibraryUnlessEnded((path.substr(0, separator) + "/../../lib/" + libraryName).c_str(),
                                            RTLD_NOW | RTLD_LOCAL);
    }
    // The last attempt leaves the search for libraryName to the dynamic loader's own rules.
    if (!module)
        module = openLibraryUnlessEnded(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        logRecord(getLogger(), 6, std::string("error opening dll '") + libraryName + "'");
        return setLastError(ZU_ERR_INTERNAL_2);
    }
    binding_->runtimeModule = module;
    RuntimeEntryTable& t = binding_->table;
    // dlsym yields null for a name the module does not export, and that is not treated as a
    // failure here. Each table entry therefore needs a null test before use. The cast is
    // unchecked, so the field's type must match the exported function.
    auto bind = [module](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(module, name));
    };
    bind(t.getAppletId, "Zu_getAppletId");
    bind(t.setParameter, "Zu_setParameter");
    bind(t.setParameterWithType, "Zu_setParameterWithType");
    bind(t.getParameter, "Zu_getParameter");
    bind(t.getParameterWithType, "Zu_getParameterWithType");
    bind(t.freeParameterStringWithType, "Zu_freeParameterStringWithType");
    bind(t.saveConfig, "Zu_saveConfig");
    bind(t.loadConfig, "Zu_loadConfig");
    bind(t.acquire, "Zu_Acquire");
    bind(t.stopAcquire, "Zu_stopAcquire");
    bind(t.getLastPicNumberEx, "Zu_getLastPicNumberEx");
    bind(t.getLastPicNumberBlockingEx, "Zu_getLastPicNumberBlockingEx");
    bind(t.freeGrabber, "Zu_FreeGrabber");
    bind(t.getLastErrorNumber, "Zu_getLastErrorNumber");
    bind(t.getStatusEx, "Zu_getStatusEx");
    bind(t.acquireEx, "Zu_AcquireEx");
    bind(t.stopAcquireEx, "Zu_stopAcquireEx");
    bind(t.getParameterInfo, "Zu_getParameterInfo");
    bind(t.allocShading, "Zu_AllocShading");
    bind(t.freeShading, "Zu_FreeShading");
    bind(t.shadGetMaxLine, "Shad_GetMaxLine");
    bind(t.shadSetSubValueLine, "Shad_SetSubValueLine");
    bind(t.shadSetMultValueLine, "Shad_SetMultValueLine");
    bind(t.shadSetFixedPatternNoiseLine, "Shad_SetFixedPatternNoiseLine");
    bind(t.shadGetAccess, "Shad_GetAccess");
    bind(t.shadFreeAccess, "Shad_FreeAccess");
    bind(t.shadWriteActLine, "Shad_WriteActLine");
    bind(binding_->getParameterIdByName, "Zu_getParameterIdByName");
    return 0;
}

int32_t ZuOmWrapper::initRuntimeHandle(const char* hapName, QHalDevice* board, HapDesign* design, uint32_t flags)
{
    RuntimeBinding& b = *binding_;
    void* module = b.runtimeModule;
    // Without a loaded module all three pointers become null, which leads to the
    // unresolved-function branch below instead of a dlsym call on a null handle.
    b.initHandleSlaveAware =
        module ? reinterpret_cast<decltype(b.initHandleSlaveAware)>(::dlsym(module, "Zu_InitHandleSlaveAware")) : nullptr;
    b.initHandle = module ? reinterpret_cast<decltype(b.initHandle)>(::dlsym(module, "Zu_InitHandle")) : nullptr;
    b.initLastErrorNumber =
        module ? reinterpret_cast<decltype(b.initLastErrorNumber)>(::dlsym(module, "Zu_getLastErrorNumber")) : nullptr;

    const char* called = nullptr;
    // The slave-aware opening is preferred, and only it receives flags; the fallback drops them.
    if (b.initHandleSlaveAware) {
        called = "Zu_InitHandleSlaveAware";
        b.lowerHandle = b.initHandleSlaveAware(hapName, board, design, flags);
    } else if (b.initHandle) {
        called = "Zu_InitHandle";
        b.lowerHandle = b.initHandle(hapName, board, design);
    } else {
        logRecord(getLogger(), 6, "cannot resolve function 'Zu_InitHandle' and/or 'Zu_InitHandleSlaveAware'");
        return setLastError(ZU_ERR_INTERNAL_2);
    }
    // The wrapper is registered only once a lower handle exists, so a failed opening leaves no
    // entry behind.
    if (b.lowerHandle) {
        rememberGrabber(this, board, design);
        return 0;
    }
    // hapName is joined into the message, so it must not be null.
    logRecord(getLogger(), 5, std::string("error calling '") + called + "' (hapName = '" + hapName + "')");
    // The runtime keeps the reason of a failed opening as the thread's last error.
    const int32_t code = b.initLastErrorNumber ? b.initLastErrorNumber(nullptr) : ZU_ERR_HAP_NOT_LOADED;
    return setLastError(code);
}

// initRuntimeHandle passes its board and design on without storing them, so getBoardHandle,
// getDesignHandle and the event lookups rely on this call.
void ZuOmWrapper::setBoardAndDesign(QHalDevice* board, HapDesign* design)
{
    binding_->boardHandle = board;
    binding_->designHandle = design;
}

// The result goes straight to the caller; unlike the opening methods, this does not set the last
// error.
int32_t ZuOmWrapper::getOmIdByName(const char* path) const
{
    const RuntimeBinding& b = *binding_;
    if (!b.getParameterIdByName || !b.lowerHandle)
        return ZU_ERR_NOT_AVAILABLE;
    return b.getParameterIdByName(b.lowerHandle, path);
}

const ParameterInfoNode* ZuOmWrapper::queryRuntimeParameterInfo() const
{
    const RuntimeBinding& b = *binding_;
    if (!b.table.getParameterInfo || !b.lowerHandle)
        return nullptr;
    return b.table.getParameterInfo(b.lowerHandle, 0);
}

// The type and DMA index are passed on unchanged, so value must point to storage that suits the
// type.
int32_t ZuOmWrapper::getLowerParameter(int32_t id, void* value, uint32_t dmaIndex, int32_t type) const
{
    const RuntimeBinding& b = *binding_;
    if (!b.table.getParameterWithType || !b.lowerHandle)
        return ZU_ERR_NOT_AVAILABLE;
    return b.table.getParameterWithType(b.lowerHandle, id, value, dmaIndex, type);
}

int32_t ZuOmWrapper::setLowerParameter(int32_t id, const void* value, uint32_t dmaIndex, int32_t type) const
{
    const RuntimeBinding& b = *binding_;
    if (!b.table.setParameterWithType || !b.lowerHandle)
        return ZU_ERR_NOT_AVAILABLE;
    return b.table.setParameterWithType(b.lowerHandle, id, value, dmaIndex, type);
}

// The text goes back to the runtime to be released, not to this library's own allocator.
int32_t ZuOmWrapper::freeLowerParameterString(int32_t id, char* text, uint32_t dmaIndex, int32_t type) const
{
    const RuntimeBinding& b = *binding_;
    if (!b.table.freeParameterStringWithType || !b.lowerHandle)
        return ZU_ERR_NOT_AVAILABLE;
    return b.table.freeParameterStringWithType(b.lowerHandle, id, text, dmaIndex, type);
}

// Works on the table that ZuOmWrapperImpl::buildParameterInfo fills, so that start-up step has to
// come first.
int32_t ZuOmWrapper::getParameterInfoXML(int32_t port, char* buffer, uint32_t* length)
{
    return setLastError(
        quon::applet::zarnex::copyParameterInfoXML(getParameterInfoTable(), getAppletName(), port, buffer, length));
}

uint64_t ZuOmWrapper::getEventMask(const char* name)
{
    if (!name)
        return 0;
    // An event's index is its bit position, so the event at index 5 has the mask 32. The limit of
    // 64 matches the bits of the mask, and a larger shift would be undefined.
    for (int index = 0; index < 64; ++index) {
        const HapEventRecord* event = modrunEventByIndex(getDesignHandle(), index);
        // The first missing record ends the search, so events behind a gap would not be found.
        if (!event)
            break;
        if (event->name && std::strcmp(event->name, name) == 0)
            return uint64_t{1} << index;
    }
    return 0;
}

const char* ZuOmWrapper::getEventName(uint64_t mask)
{
    for (int index = 0; index < 64; ++index) {
        const HapEventRecord* event = modrunEventByIndex(getDesignHandle(), index);
        if (!event)
            break;
        // Only a mask with exactly one bit can match: 4 finds index 2, while 0 or a combination
        // such as 6 ends in null.
        if ((uint64_t{1} << index) == mask)
            return event->name;
    }
    return nullptr;
}

int32_t sleepFor(int64_t seconds, int32_t nanoseconds)
{
    // Whole microseconds, as the design's timing is specified in them.
    const int64_t micros = seconds * 1000000 + nanoseconds / 1000;
    // Less than a whole microsecond is cut off, so 0 seconds and 999 nanoseconds return at once.
    if (micros <= 0)
        return 0;
    // Splitting keeps the nanosecond part below one second, as clock_nanosleep requires: 1 s and
    // 2500 ns make 1000002 microseconds, hence 1 s and 2000 ns.
    timespec wait{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    // A relative sleep broken by a signal writes the remaining time back into wait, so the
    // repeated call sleeps only for the rest. The error is the return value, not errno.
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
    return 0;
}

}  // namespace zarnex
