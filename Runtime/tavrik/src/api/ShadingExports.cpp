// Shading exports: the runtime only forwards them to the applet's entries of
// the same name. The shading object is the applet's; it is passed through
// unchanged, never looked at and never freed here.
#include "api/ExportFrame.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"

#include <tavrik5.h>

#include <string>

using namespace quon::runtime;

namespace {

using AllocShadingEntry = void* (*)(Zu_Struct_s*, int32_t, uint32_t);
using ShadingObjectEntry = int32_t (*)(Zu_Struct_s*, void*);
using ShadingFloatEntry = int32_t (*)(Zu_Struct_s*, void*, int32_t, int32_t, float);
using ShadingIntEntry = int32_t (*)(Zu_Struct_s*, void*, int32_t, int32_t, int32_t);
using ShadingLineEntry = int32_t (*)(Zu_Struct_s*, void*, int32_t);

// The texts of one export. The prefix has no default and ends in a colon and a space, because the
// other two are appended to it directly: "Failed to release shading control object: " plus
// "Framegrabber is not initialized". An export with other wording gives all three.
struct Messages {
    const char* prefix;
    const char* notInitialized = "Framegrabber is not initialized";
    const char* notImplemented = "Feature is not implemented";
};

// The eight int-returning exports: checks, the guarded entry call, and every
// non-zero result (positive ones too) reported as a failure.
template <typename Entry, typename Trace, typename Guard>
int32_t forwardShading(Zu_Struct_s* handle, const char* exportName, EntrySlot slot, const Messages& messages,
                       Trace&& trace, Guard&& callEntry)
{
    return exportBoundary(handle, exportName, [&]() -> int32_t {
        // The frame comes before the checks because their failures are reported through it. The
        // trace callable therefore has to accept a null handle.
        ExportFrame frame(handle, exportName, __FILE_NAME__, __LINE__, trace);
        // The joined string is a temporary that lives until the end of this full expression, so
        // its characters stay valid throughout the call to fail but not beyond the statement.
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, (std::string(messages.prefix) + messages.notInitialized).c_str());
        // Entry must be the signature that belongs to the slot. The caller names both, and nothing
        // in this template compares them, so a wrong pair would call the applet with the wrong
        // arguments.
        auto entry = entryAs<Entry>(handle, slot);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, (std::string(messages.prefix) + messages.notImplemented).c_str());
        // The export's callable holds the remaining arguments, so this template needs to know only
        // the handle and the slot.
        const int32_t result = callEntry(entry);
        // The applet's own last error is not taken over: its result is the code.
        recordLastError(handle, result);
        // A result of 5, for example, has been recorded as the last error above, is logged with
        // the prefix here and goes back to the caller as 5.
        if (result != 0)
            frame.logFailure(result, messages.prefix);
        // Zero results pass through here as well; success skips only the log line.
        frame.report(result);
        return result;
    });
}

// The handle is captured by value, because the returned lambda outlives this function's parameter.
auto handleTrace(const Zu_Struct_s* handle)
{
    return [handle] { return traceGrabberHandle(handle); };
}

}  // namespace

extern "C" {

// Does not use forwardShading, since the entry returns a pointer: failure shows as null instead of
// a result code, and both checks must return null after reporting.
TAVRIK5_API void* Zu_AllocShading(Zu_Struct_s* handle, int32_t setNumber, uint32_t dmaIndex)
{
    static const Messages messages{"Failed to allocate shading object: "};
    return exportBoundary(handle, "Zu_AllocShading", [&]() -> void* {
        ExportFrame frame(handle, "Zu_AllocShading", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("set", setNumber) + tracePiece("dma-index", dmaIndex);
        });
        if (!handle) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, (std::string(messages.prefix) + messages.notInitialized).c_str());
            return nullptr;
        }
        auto entry = entryAs<AllocShadingEntry>(handle, EntrySlot::Zu_AllocShading);
        if (!entry) {
            frame.fail(ZU_ERR_NOT_IMPLEMENTED, (std::string(messages.prefix) + messages.notImplemented).c_str());
            return nullptr;
        }
        // Reset before the call, as a null object brings no code with it and an error from an
        // earlier call would otherwise still stand.
        recordLastError(handle, 0);
        // Set up just before the guarded call, so that the null-result report below can draw on
        // what was watched during it.
        AppletFaultWatch watch;
        void* object = callAppletEntry_Zu_AllocShading(entry, handle, setNumber, dmaIndex);
        if (object)
            return object;
        frame.appletNullResult(watch, messages.prefix);
        return nullptr;
    });
}

// Only the handle is checked before the entry is called. The shading pointer goes to the applet
// even when null, and this holds for the other exports below too.
TAVRIK5_API int32_t Zu_FreeShading(Zu_Struct_s* handle, void* shading)
{
    static const Messages messages{"Failed to release shading control object: "};
    return forwardShading<ShadingObjectEntry>(handle, "Zu_FreeShading", EntrySlot::Zu_FreeShading, messages,
                                              handleTrace(handle), [&](ShadingObjectEntry entry) {
                                                  return callAppletEntry_Zu_FreeShading(entry, handle, shading);
                                              });
}

TAVRIK5_API int32_t Shad_GetAccess(Zu_Struct_s* handle, void* shading)
{
    static const Messages messages{"Failed to activate shading object: "};
    // ShadingObjectEntry suits the four exports that take nothing but the handle and the object;
    // the explicit template argument must agree with the parameter type of the lambda.
    return forwardShading<ShadingObjectEntry>(handle, "Shad_GetAccess", EntrySlot::Shad_GetAccess, messages,
                                              handleTrace(handle), [&](ShadingObjectEntry entry) {
                                                  return callAppletEntry_Shad_GetAccess(entry, handle, shading);
                                              });
}

TAVRIK5_API int32_t Shad_FreeAccess(Zu_Struct_s* handle, void* shading)
{
    static const Messages messages{"Failed to deactivate shading object: "};
    return forwardShading<ShadingObjectEntry>(handle, "Shad_FreeAccess", EntrySlot::Shad_FreeAccess, messages,
                                              handleTrace(handle), [&](ShadingObjectEntry entry) {
                                                  return callAppletEntry_Shad_FreeAccess(entry, handle, shading);
                                              });
}

TAVRIK5_API int32_t Shad_GetMaxLine(Zu_Struct_s* handle, void* shading)
{
    static const Messages messages{"Failed to query current line number for shading correction: "};
    return forwardShading<ShadingObjectEntry>(handle, "Shad_GetMaxLine", EntrySlot::Shad_GetMaxLine, messages,
                                              handleTrace(handle), [&](ShadingObjectEntry entry) {
                                                  return callAppletEntry_Shad_GetMaxLine(entry, handle, shading);
                                              });
}

TAVRIK5_API int32_t Shad_SetSubValueLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel, float sub)
{
    static const Messages messages{"Failed to set subtractive correction value for shading correction: "};
    return forwardShading<ShadingFloatEntry>(
        handle, "Shad_SetSubValueLine", EntrySlot::Shad_SetSubValueLine, messages,
        [&] {
            // The value is widened to double for the trace only; the entry below receives the
            // caller's float.
            return traceGrabberHandle(handle) + tracePiece("x", x) + tracePiece("channel", channel) +
                   tracePiece("sub", double(sub));
        },
        [&](ShadingFloatEntry entry) {
            // x and channel are both int32_t, so swapping them would compile without a word. The
            // order here has to follow the applet's signature.
            return callAppletEntry_Shad_SetSubValueLine(entry, handle, shading, x, channel, sub);
        });
}

TAVRIK5_API int32_t Shad_SetMultValueLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel,
                                          float mult)
{
    static const Messages messages{"Failed to set multiplicative correction value for shading correction: "};
    return forwardShading<ShadingFloatEntry>(
        handle, "Shad_SetMultValueLine", EntrySlot::Shad_SetMultValueLine, messages,
        [&] {
            return traceGrabberHandle(handle) + tracePiece("x", x) + tracePiece("channel", channel) +
                   tracePiece("mult", double(mult));
        },
        [&](ShadingFloatEntry entry) {
            // Shares ShadingFloatEntry with the subtractive export, so only the slot and this call
            // decide which correction is set. Both must name the same export.
            return callAppletEntry_Shad_SetMultValueLine(entry, handle, shading, x, channel, mult);
        });
}

TAVRIK5_API int32_t Shad_SetFixedPatternNoiseLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel,
                                                  int32_t on)
{
    // Overrides the two default texts: the wording here leaves out the "is" of the other exports.
    static const Messages messages{"Failed to set defective pixel interpolation value for shading correction: ",
                                   "Framegrabber not initialized", "Feature not implemented"};
    return forwardShading<ShadingIntEntry>(
        handle, "Shad_SetFixedPatternNoiseLine", EntrySlot::Shad_SetFixedPatternNoiseLine, messages,
        [&] {
            return traceGrabberHandle(handle) + tracePiece("x", x) + tracePiece("channel", channel) +
                   tracePiece("on", on);
        },
        [&](ShadingIntEntry entry) {
            // The switch is passed as the caller's integer, without reducing it to 0 or 1.
            return callAppletEntry_Shad_SetFixedPatternNoiseLine(entry, handle, shading, x, channel, on);
        });
}

TAVRIK5_API int32_t Shad_WriteActLine(Zu_Struct_s* handle, void* shading, int32_t line)
{
    static const Messages messages{"Failed to write shading correction values for given line: "};
    // Both lambdas capture by reference. That holds because they and the parameters they refer to
    // live until forwardShading has returned.
    return forwardShading<ShadingLineEntry>(
        handle, "Shad_WriteActLine", EntrySlot::Shad_WriteActLine, messages,
        [&] { return traceGrabberHandle(handle) + tracePiece("line", line); },
        [&](ShadingLineEntry entry) { return callAppletEntry_Shad_WriteActLine(entry, handle, shading, line); });
}

}  // extern "C"
