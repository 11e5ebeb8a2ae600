// The parameter directory: the applet's list by position, and lookups by
// name and by id over the applet's entries, its parameter tree and the
// runtime's own table; the properties of a parameter as text.
#include "api/ExportFrame.h"
#include "api/TraceArguments.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "params/AppletParameterEntries.h"
#include "params/ParameterInfoSearch.h"
#include "params/ParameterLookup.h"
#include "params/PropertyText.h"
#include "params/RuntimeParameterTable.h"

#include <tavrik5.h>

using namespace quon::runtime;

namespace {

// Returned by Zu_getParameterName for a missing handle or a missing entry, so that the caller gets
// a readable text. It has static storage and must not be freed.
const char* const emptyText = "";

}  // namespace

extern "C" {

TAVRIK5_API int32_t Zu_getNrOfParameter(Zu_Struct_s* fg)
{
    return exportBoundary(fg, "Zu_getNrOfParameter", [&] {
        ExportFrame frame(fg, "Zu_getNrOfParameter", __FILE_NAME__, __LINE__, [&] { return traceGrabberHandle(fg); });
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get number of parameter: Framegrabber is not initialized");
        auto entry = entryAs<GetNrOfParameterEntry>(fg, EntrySlot::Zu_getNrOfParameter);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get number of parameter: Feature is not implemented");
        const int32_t count = callAppletEntry_Zu_getNrOfParameter(entry, fg);
        // A negative count is recorded and logged as ZU_ERR_NOT_IMPLEMENTED, but the caller still
        // gets the applet's own number: with -5 from the applet, the call returns -5 while the
        // last error holds the other code.
        if (count < 0) {
            recordLastError(fg, ZU_ERR_NOT_IMPLEMENTED);
            frame.logFailure(ZU_ERR_NOT_IMPLEMENTED, "Failed to get number of parameters: ");
        }
        frame.report(count);
        return count;
    });
}

TAVRIK5_API int32_t Zu_getParameterId(Zu_Struct_s* fg, int32_t index)
{
    return exportBoundary(fg, "Zu_getParameterId", [&] {
        ExportFrame frame(fg, "Zu_getParameterId", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(fg) + tracePiece("index", index); });
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter id: Framegrabber is not initialized");
        auto entry = entryAs<GetParameterIdEntry>(fg, EntrySlot::Zu_getParameterId);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get parameter id: Feature is not implemented");
        const int32_t id = recordLastError(fg, callAppletEntry_Zu_getParameterId(entry, fg, index));
        // Usable ids are positive, so zero is logged as a failure too. The value is returned
        // unchanged either way, and callers must test for id <= 0, as Zu_getParameterType does.
        if (id <= 0)
            frame.logFailure(id, "Failed to get parameter id: ");
        frame.report(id);
        return id;
    });
}

TAVRIK5_API const char* Zu_getParameterName(Zu_Struct_s* fg, int32_t index)
{
    return exportBoundary(fg, "Zu_getParameterName", [&]() -> const char* {
        ExportFrame frame(fg, "Zu_getParameterName", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(fg) + tracePiece("index", index); });
        if (!fg) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter name: Framegrabber is not initialized");
            return emptyText;
        }
        auto entry = entryAs<GetParameterNameEntry>(fg, EntrySlot::Zu_getParameterName);
        if (!entry) {
            frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get parameter name: Feature is not implemented");
            return emptyText;
        }
        // The watch has to exist before the applet is called, because appletNullResult uses it
        // afterwards to deal with a null name.
        AppletFaultWatch watch;
        const char* name = callAppletEntry_Zu_getParameterName(entry, fg, index);
        // A null name is logged and then returned as null, not as the empty text used above.
        // Callers have to be ready for both.
        if (!name)
            frame.appletNullResult(watch, "Failed to get parameter name: ");
        return name;
    });
}

// Failure is returned as 0, which is not a usable type; the reason is found in the last error and
// the log and not in the return value.
TAVRIK5_API int32_t Zu_getParameterTypeById(Zu_Struct_s* fg, int32_t id, uint32_t dma)
{
    return exportBoundary(fg, "Zu_getParameterTypeById", [&] {
        ExportFrame frame(fg, "Zu_getParameterTypeById", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(fg) + tracePiece("parameter-id", static_cast<uint32_t>(id));
        });
        if (!fg) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter type: Framegrabber is not initialized");
            return 0;
        }
        // Only zero is refused. An id with its top bit set passes on to the node lookup, and the
        // trace prints ids as unsigned for the same range.
        if (id == 0) {
            frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter type: Parameter id is invalid");
            return 0;
        }
        // Channels count from 0: with a dmaCount of 2, the indexes 0 and 1 pass and 2 is refused.
        // The count is cast to unsigned so that both sides compare alike.
        if (dma >= static_cast<uint32_t>(fg->dmaCount)) {
            frame.fail(ZU_ERR_INVALID_PORT, "Failed to get parameter type: Invalid DMA index");
            return 0;
        }
        const ParameterInfoNode* node = findParameterNode(fg, id, dma);
        if (!node) {
            recordLastError(fg, ZU_ERR_INVALID_PARAMETER);
            frame.logFailure(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter type: ");
            return 0;
        }
        std::string message;
        // A node can exist and still have a kind with no parameter type. The mapping then gives 0
        // and explains it in message, which goes into the failure text.
        const int32_t type = mapInfoTypeToParamType(node->kind, &message);
        if (type == 0)
            frame.fail(ZU_ERR_INVALID_PARAMETER, ("Failed to get parameter type: " + message).c_str());
        return type;
    });
}

// Works in two steps through the exports: position to id, then id to type. Each step has its own
// log frame.
TAVRIK5_API int32_t Zu_getParameterType(Zu_Struct_s* fg, int32_t index)
{
    return exportBoundary(fg, "Zu_getParameterType", [&] {
        ExportFrame frame(fg, "Zu_getParameterType", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(fg) + tracePiece("index", index); });
        if (!fg) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter type: Framegrabber is not initialized");
            return 0;
        }
        const int32_t id = Zu_getParameterId(fg, index);
        if (id <= 0) {
            // The last error stays what Zu_getParameterId recorded.
            frame.fail(id, "Failed to get parameter type: Invalid parameter");
            return 0;
        }
        // A position in the list carries no channel, so the type is looked up on channel 0. A
        // failure there comes back as 0, the same value as the failures above.
        return Zu_getParameterTypeById(fg, id, 0);
    });
}

// The name is tried with the applet's own lookup, then in the parameter tree, then in the
// runtime's table. The first hit wins, so a name known to the applet hides the same name in the
// table.
TAVRIK5_API int32_t Zu_getParameterIdByName(Zu_Struct_s* fg, const char* name)
{
    return exportBoundary(fg, "Zu_getParameterIdByName", [&] {
        ExportFrame frame(fg, "Zu_getParameterIdByName", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(fg) + tracePiece("parameter", name); });
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter id by name: Framegrabber is not initialized");
        // The applet's entry is required even for names that only the runtime's table knows;
        // without it the search does not start. It is also tested before name, so a null name is
        // reported as such only when the entry exists.
        auto entry = entryAs<GetParameterIdByNameEntry>(fg, EntrySlot::Zu_getParameterIdByName);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get parameter id by name: Feature is not implemented");
        if (!name)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter id by name: name parameter is invalid");
        int32_t result = recordLastError(fg, callAppletEntry_Zu_getParameterIdByName(entry, fg, name));
        if (result > 0) {
            frame.report(result);
            return result;
        }
        // After an applet exception no other source is asked, and the exception's code is
        // returned. Other results of zero or less lead to the second search.
        if (result != ZU_ERR_APPLET_EXCEPTION) {
            // The tree searched is that of channel 0, since the caller gives no channel. The
            // runtime's table is asked only if the tree has no such name.
            const ParameterInfoNode* node = findParameterInfoByName(Zu_getParameterInfo(fg, 0), name);
            if (!node)
                node = findRuntimeParameterByName(name);
            // Recorded a second time because Zu_getParameterInfo, called in between, may have
            // changed the last error. A name found by this search thus returns a positive id while
            // the last error still holds the applet's result.
            recordLastError(fg, result);  // the last error keeps the applet's code
            if (node)
                result = node->id;
        }
        if (result > 0) {
            frame.report(result);
            return result;
        }
        // An unknown name is a failure like any other: one error record that
        // names it (the applet's lookup writes none).
        frame.logFailure(result, result == ZU_ERR_APPLET_EXCEPTION
                             ? "Failed to get parameter id: "
                             : ("Failed to get parameter id: no parameter named \"" + std::string(name) + "\": ").c_str());
        frame.report(result);
        return result;
    });
}

TAVRIK5_API const char* Zu_getParameterNameById(Zu_Struct_s* fg, int32_t id, uint32_t dma)
{
    // The return type is spelled out because the lambda returns both nullptr and a const char*,
    // and these would not deduce to one type.
    return exportBoundary(fg, "Zu_getParameterNameById", [&]() -> const char* {
        ExportFrame frame(fg, "Zu_getParameterNameById", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(fg) + tracePiece("parameter-id", static_cast<uint32_t>(id));
        });
        if (!fg) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter name: Framegrabber is not initialized");
            // Failures give null here, whereas Zu_getParameterName gives an empty text for a
            // missing handle or entry. Callers cannot treat the two alike.
            return nullptr;
        }
        if (id == 0) {
            frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter name: Parameter id is invalid");
            return nullptr;
        }
        if (dma >= static_cast<uint32_t>(fg->dmaCount)) {
            frame.fail(ZU_ERR_INVALID_PORT, "Failed to get parameter name: Invalid DMA index");
            return nullptr;
        }
        const ParameterInfoNode* node = findParameterNode(fg, id, dma);
        if (!node) {
            recordLastError(fg, ZU_ERR_INVALID_PARAMETER);
            frame.logFailure(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter name: ");
            return nullptr;
        }
        // The pointer is the node's own text and no copy is made, so the caller must not free it
        // and may use it only as long as the node exists.
        return node->name;
    });
}

TAVRIK5_API int32_t Zu_getParameterPropertyEx(Zu_Struct_s* fg, int32_t id, int32_t property, uint32_t dma,
                                              void* buffer, int32_t* bufferLength)
{
    return exportBoundary(fg, "Zu_getParameterPropertyEx", [&] {
        // Kept under a name because two objects need the same argument text: the frame of this
        // export and the CallRecords passed down to the core.
        auto formatter = [&] {
            return traceGrabberHandle(fg) + traceParameter(fg, id, dma) + tracePiece("property", property) +
                   tracePiece("dma-index", static_cast<int32_t>(dma));
        };
        ExportFrame frame(fg, "Zu_getParameterPropertyEx", __FILE_NAME__, __LINE__, formatter);
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter property: Framegrabber is not initialized");
        // The length pointer is required on every call. The buffer is not tested here but passed
        // to getParameterPropertyCore as it came.
        if (!bufferLength)
            return frame.fail(ZU_ERR_INVALID_POINTER,
                              "Failed to get parameter property: Buffer length parameter is invalid");
        const ParameterInfoNode* node = findParameterNode(fg, id, dma);
        if (!node) {
            recordLastError(fg, ZU_ERR_INVALID_PARAMETER);
            frame.logFailure(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter property: ");
            frame.report(ZU_ERR_INVALID_PARAMETER);
            // The cast gives this return the same type as the others; a lambda without a stated
            // return type needs all its returns to agree.
            return static_cast<int32_t>(ZU_ERR_INVALID_PARAMETER);
        }
        const CallRecords records(formatter);
        return frame.finish(getParameterPropertyCore(fg, node, property, buffer, bufferLength, records),
                            "Failed to get parameter property: ");
    });
}

// Fixed to channel 0. It opens no frame of its own, so its calls appear in the log under the name
// of Zu_getParameterPropertyEx, which also makes all the checks.
TAVRIK5_API int32_t Zu_getParameterProperty(Zu_Struct_s* fg, int32_t id, int32_t property, void* buffer,
                                            int32_t* bufferLength)
{
    return Zu_getParameterPropertyEx(fg, id, property, 0, buffer, bufferLength);
}

}  // extern "C"
