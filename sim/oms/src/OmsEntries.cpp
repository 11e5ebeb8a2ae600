// The exported entry points of the design-tool runtime stand-in.
#include "Logging.h"
#include "OmsApplet.h"

#include <exception>
#include <new>
#include <string>

using quon::sim::oms::appletOf;
using quon::sim::oms::OmsApplet;

namespace {

// Returned directly when a handle has no applet, since there is then no object to keep a last
// error.
constexpr int32_t NotInitialized = -2001;
constexpr int32_t OutOfMemory = -2020;

// Makes and opens the applet object; null with *error set on failure.
OmsApplet* enter(QHalDevice* device, HapDesign* design, const char* hapFile, bool slave, int32_t* error)
{
    // Running out of memory becomes a code here, because the entries that call this have C linkage
    // and report failure through a null result.
    try {
        // A null file name becomes an empty one, as a std::string must not be built from null.
        auto* applet = new OmsApplet(device, design, hapFile ? hapFile : "", slave);
        const int32_t result = applet->open();
        // Ownership passes to the caller and ends in Zu_FreeGrabber. *error is not written on
        // success.
        if (result == 0)
            return applet;
        // The applet goes before the code is reported, so a failed open leaves no object behind.
        delete applet;
        if (error)
            *error = result;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = OutOfMemory;
    }
    return nullptr;
}

// Runs an entry on the record's applet; NotInitialized without one.
template <typename Body>
int32_t onApplet(Zu_Struct_s* handle, Body&& body)
{
    // The body runs only with an applet, so the lambdas below can take a reference and need no
    // null test.
    OmsApplet* applet = appletOf(handle);
    return applet ? body(*applet) : NotInitialized;
}

std::string property(OmsRtInterface* runtime, const char* name)
{
    char buffer[4096];
    // Holds the buffer's capacity on the way in. A property that cannot be read comes back as an
    // empty string, so it looks the same as one that is empty.
    uint32_t size = sizeof buffer;
    return runtime->getProperty(name, buffer, &size) == 0 ? std::string(buffer) : std::string();
}

}  // namespace

extern "C" {

// Opens the applet for a runtime that offers its handles through an interface object; only
// interface version 1 is accepted. The returned pointer is what appletOf() later expects,
// unchanged, in the handle's appletObject.
__attribute__((visibility("default"))) void* OM_entryIf(OmsRtInterface* runtime)
{
    if (!runtime || runtime->getInterfaceVersion() != 1)
        return nullptr;
    int32_t error = 0;
    // Only the exact text "1" makes a slave; a missing property opens a master, which configures
    // the board.
    const bool slave = property(runtime, "SlaveInit") == "1";
    // The temporary string behind c_str() lives until the whole call has ended, and the applet
    // copies the name, so no pointer to it remains.
    OmsApplet* applet = enter(runtime->getDeviceHandle(), runtime->getHapHandle(),
                              property(runtime, "HAPFile").c_str(), slave, &error);
    // This entry has no error argument, so the code goes through the interface. On success the
    // applet keeps the runtime's pointer without owning it.
    if (!applet)
        runtime->setError(error, "the simulated design could not be opened");
    else
        applet->answerTo(runtime);
    return applet;
}

// Only the value 1 opens a slave; any other number configures the board. Applets from this entry
// and from OM_entry get no runtime interface, so their runtime_ stays null.
__attribute__((visibility("default"))) void* OM_entrySlave(QHalDevice* device, int32_t* error, const char* hapFile,
                                                           HapDesign* design, int32_t slave)
{
    return enter(device, design, hapFile, slave == 1, error);
}

__attribute__((visibility("default"))) void* OM_entry(QHalDevice* device, int32_t* error, const char* hapFile,
                                                      HapDesign* design)
{
    return enter(device, design, hapFile, false, error);
}

// Ends the applet: its destructor stops the channels it started and frees the strings still lent
// out and the parameter tree, so pointers to these must not be used afterwards. No other call on
// the handle may still be running.
__attribute__((visibility("default"))) int32_t Zu_FreeGrabber(Zu_Struct_s* handle)
{
    OmsApplet* applet = appletOf(handle);
    if (!applet)
        return NotInitialized;
    // Cleared before the delete, so a second call finds no applet and answers NotInitialized.
    handle->appletObject = nullptr;
    delete applet;
    return 0;
}

__attribute__((visibility("default"))) int32_t Zu_getAppletId(Zu_Struct_s* handle, int32_t)
{
    return onApplet(handle, [](OmsApplet& a) { return a.appletId(); });
}

// Without an applet the answer is NotInitialized itself, which then describes this call and not an
// earlier one. The recorded code belongs to the calling thread, so ask on the thread where the
// failure happened.
__attribute__((visibility("default"))) int32_t Zu_getLastErrorNumber(Zu_Struct_s* handle)
{
    return onApplet(handle, [](OmsApplet& a) { return a.lastError(); });
}

__attribute__((visibility("default"))) int32_t Zu_AcquireEx(Zu_Struct_s* handle, uint32_t dma, int32_t frames,
                                                            int32_t flags, dma_mem* memory)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.acquire(dma, frames, flags, memory); });
}

// The last argument is accepted for the signature only and has no effect.
__attribute__((visibility("default"))) int32_t Zu_stopAcquireEx(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory,
                                                                int32_t)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.stop(dma, memory); });
}

// A result that is not negative is the picture number from the wait, so callers must test the sign
// and not compare with 0.
__attribute__((visibility("default"))) int32_t Zu_getLastPicNumberBlockingEx(Zu_Struct_s* handle, int32_t picture,
                                                                             uint32_t dma, int32_t timeout,
                                                                             dma_mem* memory)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.waitPicture(picture, dma, timeout, memory); });
}

__attribute__((visibility("default"))) int32_t Zu_getLastPicNumberEx(Zu_Struct_s* handle, uint32_t dma,
                                                                     dma_mem* memory)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.lastPicture(dma, memory); });
}

__attribute__((visibility("default"))) int32_t Zu_getStatusEx(Zu_Struct_s* handle, int32_t param, int32_t frame,
                                                              uint32_t dma, dma_mem* memory)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.status(param, frame, dma, memory); });
}

// Pointer results cannot carry NotInitialized, so this entry tests the applet itself. Null means
// either no applet or a failure, and only the failure leaves a code in the applet.
__attribute__((visibility("default"))) void* Zu_getImagePtrEx(Zu_Struct_s* handle, int32_t picture, uint32_t dma,
                                                              dma_mem* memory)
{
    OmsApplet* applet = appletOf(handle);
    return applet ? applet->imagePointer(picture, dma, memory) : nullptr;
}

// The id found here is what the get and set entries take; it is not the index that
// Zu_getParameterName expects.
__attribute__((visibility("default"))) int32_t Zu_getParameterIdByName(Zu_Struct_s* handle, const char* path)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.parameterId(path); });
}

__attribute__((visibility("default"))) int32_t Zu_getNrOfParameter(Zu_Struct_s* handle)
{
    return onApplet(handle, [](OmsApplet& a) { return a.parameterCount(); });
}

// Valid indexes run from 0 to one less than Zu_getNrOfParameter returns.
__attribute__((visibility("default"))) int32_t Zu_getParameterId(Zu_Struct_s* handle, int32_t index)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.parameterIdAt(index); });
}

__attribute__((visibility("default"))) const char* Zu_getParameterName(Zu_Struct_s* handle, int32_t index)
{
    OmsApplet* applet = appletOf(handle);
    return applet ? applet->parameterNameAt(index) : nullptr;
}

// No size comes with value, so the caller must provide room for the type: OMS_TEXT_LIMIT bytes are
// enough for text. With the text pointer type, value receives a char* that must go back through
// Zu_freeParameterStringWithType.
__attribute__((visibility("default"))) int32_t Zu_getParameterWithType(Zu_Struct_s* handle, int32_t id, void* value,
                                                                       uint32_t dma, int32_t type)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.getParameter(id, value, dma, type); });
}

__attribute__((visibility("default"))) int32_t Zu_setParameterWithType(Zu_Struct_s* handle, int32_t id,
                                                                       const void* value, uint32_t dma, int32_t type)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.setParameter(id, value, dma, type); });
}

// The string is found by its address alone; the parameter id and the DMA index are ignored.
__attribute__((visibility("default"))) int32_t Zu_freeParameterStringWithType(Zu_Struct_s* handle, int32_t,
                                                                              char* text, uint32_t, int32_t type)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.freeString(text, type); });
}

// Reads in the parameter's own type, so the caller must know it beforehand: a fixed parameter
// writes 4 bytes, a text parameter up to OMS_TEXT_LIMIT.
__attribute__((visibility("default"))) int32_t Zu_getParameter(Zu_Struct_s* handle, int32_t id, void* value,
                                                               uint32_t dma)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.getParameter(id, value, dma, OmsApplet::NativeType); });
}

// Takes value in the parameter's own type; for the timeout that is an unsigned 32-bit number of
// seconds.
__attribute__((visibility("default"))) int32_t Zu_setParameter(Zu_Struct_s* handle, int32_t id, const void* value,
                                                               uint32_t dma)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.setParameter(id, value, dma, OmsApplet::NativeType); });
}

__attribute__((visibility("default"))) const ParameterInfoNode* Zu_getParameterInfo(Zu_Struct_s* handle,
                                                                                    uint32_t dma)
{
    OmsApplet* applet = appletOf(handle);
    // The first request builds the tree and may run out of memory. In the handler applet cannot be
    // null, because only parameterTree() allocates inside the try.
    try {
        return applet ? applet->parameterTree(dma) : nullptr;
    } catch (const std::bad_alloc&) {
        applet->fail(OutOfMemory);
        return nullptr;
    }
}

__attribute__((visibility("default"))) int32_t Zu_saveConfig(Zu_Struct_s* handle, const char* path)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.saveConfig(path); });
}

__attribute__((visibility("default"))) int32_t Zu_loadConfig(Zu_Struct_s* handle, const char* path)
{
    return onApplet(handle, [&](OmsApplet& a) { return a.loadConfig(path); });
}

// 0 stands for a missing applet as well as for a name without a mask.
__attribute__((visibility("default"))) uint64_t Zu_getEventMask(Zu_Struct_s* handle, const char* name)
{
    OmsApplet* applet = appletOf(handle);
    return applet ? applet->eventMask(name) : 0;
}

__attribute__((visibility("default"))) const char* Zu_getEventName(Zu_Struct_s* handle, uint64_t mask)
{
    OmsApplet* applet = appletOf(handle);
    return applet ? applet->eventName(mask) : nullptr;
}

}  // extern "C"

// Called only from another library's exports (the design-tool runtime's stand-in: the runtime answers its callers).
QUON_LOGGING_BELOW_ANOTHER_LIBRARY
