// The applet's parameter description: the tree of a DMA channel (cached per
// handle) and the GenICam register description as text.
#include "api/ExportFrame.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"
#include "params/AppletParameterEntries.h"

#include <tavrik5.h>

#include <mutex>

using namespace quon::runtime;

namespace {

// Guards every handle's parameterInfoCache: two first calls for one channel
// on different threads must not corrupt the map. Held only around the map
// operations, never across the applet call.
std::mutex& cacheLock()
{
    // One lock serves all handles. As a function-local static it is built on first use, and the
    // language makes that construction thread-safe.
    static std::mutex lock;
    return lock;
}

// Returns null on a miss. The index may still be unchecked here, which is harmless: entries are
// added only after the range check in Zu_getParameterInfo.
const ParameterInfoNode* cachedTree(ZuControl& control, uint32_t dma)
{
    std::lock_guard<std::mutex> guard(cacheLock());
    const auto it = control.parameterInfoCache.find(static_cast<int32_t>(dma));
    return it == control.parameterInfoCache.end() ? nullptr : static_cast<const ParameterInfoNode*>(it->second);
}

void cacheTree(ZuControl& control, uint32_t dma, const ParameterInfoNode* tree)
{
    std::lock_guard<std::mutex> guard(cacheLock());
    // emplace keeps an entry that is already there. When two threads both miss and both ask the
    // applet, the first tree stored stays, and the later thread still returns the tree it got
    // itself.
    control.parameterInfoCache.emplace(static_cast<int32_t>(dma), tree);
}

}  // namespace

extern "C" {

TAVRIK5_API const ParameterInfoNode* Zu_getParameterInfo(Zu_Struct_s* fg, uint32_t dma)
{
    // The return type is spelled out because the lambda returns both nullptr and a tree pointer,
    // from which no single type could be deduced.
    return exportBoundary(fg, "Zu_getParameterInfo", [&]() -> const ParameterInfoNode* {
        ExportFrame frame(fg, "Zu_getParameterInfo", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(fg) + tracePiece("dma-index", dma); });
        ZuControl* control = ZuControl::fromHandle(fg);
        if (!fg || !control) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter info: Framegrabber is not initialized");
            return nullptr;
        }
        // A hit ends the call here, before the entry lookup, the range check and the reset of the
        // last error.
        if (const ParameterInfoNode* tree = cachedTree(*control, dma))
            return tree;
        auto entry = entryAs<GetParameterInfoEntry>(fg, EntrySlot::Zu_getParameterInfo);
        if (!entry) {
            frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get parameter info: Feature is not implemented");
            return nullptr;
        }
        // With a dmaCount of 2 the indexes 0 and 1 pass and 2 is refused.
        if (dma >= static_cast<uint32_t>(fg->dmaCount)) {
            frame.fail(ZU_ERR_INVALID_PORT, "Failed to get parameter info: Invalid DMA index");
            return nullptr;
        }
        // Cleared before the call because a null tree carries no code of its own; an older error
        // must not be mistaken for this call's.
        recordLastError(fg, 0);
        AppletFaultWatch watch;
        const ParameterInfoNode* tree = callAppletEntry_Zu_getParameterInfo(entry, fg, dma);
        if (!tree) {
            frame.appletNullResult(watch, "Failed to get parameter info:");
            return nullptr;
        }
        // Null trees have already returned, so a failed call leaves no entry and the next call
        // asks the applet again.
        cacheTree(*control, dma, tree);
        return tree;
    });
}

TAVRIK5_API int32_t Zu_getParameterInfoXML(Zu_Struct_s* fg, int32_t dma, char* buffer, uint32_t* bufferLength)
{
    return exportBoundary(fg, "Zu_getParameterInfoXML", [&] {
        ExportFrame frame(fg, "Zu_getParameterInfoXML", __FILE_NAME__, __LINE__, [&] {
            // The trace is set up before the checks below, so it has to cope with a null
            // bufferLength itself and shows a size of 0 then.
            return traceGrabberHandle(fg) + tracePiece("dma-index", dma) +
                   tracePiece("size", bufferLength ? *bufferLength : 0u);
        });
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter info xml: Framegrabber is not initialized");
        // The index is signed here and only negative values are refused. The upper end is left to
        // the applet's entry, unlike in Zu_getParameterInfo, which compares with dmaCount.
        if (dma < 0)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter info xml: Invalid port");
        if (!bufferLength)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter info xml: Invalid Buffer size");
        auto entry = entryAs<GetParameterInfoXmlEntry>(fg, EntrySlot::Zu_getParameterInfoXML);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get parameter info xml: Feature is not implemented");
        // The buffer is handed over as it came, even when null; only the length pointer has been
        // checked.
        return frame.finish(callAppletEntry_Zu_getParameterInfoXML(entry, fg, dma, buffer, bufferLength),
                            "Failed to get parameter info xml: ");
    });
}

}  // extern "C"
