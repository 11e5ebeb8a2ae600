// Reading and writing parameter values: typed and untyped, per picture, and
// the return of texts handed out by a typed read.
//
// Who answers, in this order: the runtime's checks, the property query, the
// ids the runtime handles itself, the master of a slave's handle, the
// applet's entry points.
#include "api/ExportFrame.h"
#include "api/TraceArguments.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "params/AppletParameterEntries.h"
#include "params/ParameterHooks.h"
#include "params/PropertyValues.h"
#include "params/RuntimeHandledIds.h"
#include "params/RuntimeStrings.h"
#include "params/ScratchText.h"

#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

using namespace quon::runtime;

namespace {

// The id is cast to unsigned so that the mask test works on plain bits. One set bit under the mask
// is enough to make the id a property query instead of a parameter read.
bool isPropertyId(int32_t id) { return (static_cast<uint32_t>(id) & ZU_PARAM_PROPERTY_MASK) != 0; }

// These four types may still be served by an applet that has an untyped entry but no typed one.
// Both typed exports ask here before they fall back; another type, such as
// ZU_PARAM_TYPE_CHAR_PTR_PTR, ends as not implemented in that case.
bool isUntypedFallbackType(int32_t type)
{
    return type == ZU_PARAM_TYPE_INT32_T || type == ZU_PARAM_TYPE_UINT32_T || type == ZU_PARAM_TYPE_DOUBLE ||
           type == ZU_PARAM_TYPE_CHAR_PTR;
}

void logInfo(int level, const std::string& arguments, const char* message)
{
    // The level is tested before the record is built, so a disabled level costs no record. The
    // arguments text is built by the caller either way.
    Logger& logger = getLibraryLogger();
    if (logger.isEnabled(level))
        writeRecord(logger, level, quon::tools::logging::threadRecord(arguments, message));
}

// The host's monotonic clock counts nanoseconds.
constexpr uint64_t hostTimestampFrequency = 1000000000ull;

// Step 9 of the typed read: the applet fills a buffer the runtime lends it,
// and the runtime owns the text it hands out.
template <typename Frame>
int32_t readStringIntoRuntimeBuffer(Frame& frame, Zu_Struct_s* fg, GetParameterWithTypeEntry entry, int32_t id,
                                    void* value, uint32_t dma)
{
    ScratchText scratch;
    if (!scratch.data())
        return frame.fail(ZU_ERR_NOT_ENOUGH_MEMORY, "Failed to get parameter with type: No enough memory");
    // The applet is asked for ZU_PARAM_TYPE_CHAR_PTR although the caller asked for
    // ZU_PARAM_TYPE_CHAR_PTR_PTR: it writes characters into the lent buffer and never sees the
    // caller's pointer variable.
    const int32_t result =
        frame.finish(callAppletEntry_Zu_getParameterWithType(entry, fg, id, static_cast<void*>(scratch.data()), dma,
                                                             static_cast<int32_t>(ZU_PARAM_TYPE_CHAR_PTR)),
                     "Failed to get parameter with type: ");
    // A failed read leaves before value is written, so the caller's pointer keeps its old content
    // and there is no text to give back.
    if (result != 0)
        return result;
    const std::size_t size = scratch.size();
    char* text;
    // A true result from terminate() takes the warning path: the record names the buffer size less
    // two bytes, so a size of 1000 would be logged as 998. The read still succeeds and the caller
    // gets the text.
    if (scratch.terminate()) {
        Logger& logger = frame.logger();
        if (logger.isEnabled(quon::tools::logging::LevelWarning))
            writeRecord(logger, quon::tools::logging::LevelWarning,
                        quon::tools::logging::threadRecord("The string parameter length exceeds " +
                                                           std::to_string(size - 2) +
                                                           " bytes; This may lead to memory corruption!"));
        // On this path the lent buffer itself becomes the handed-out text. After release() the
        // pointer is the only hold on it, so it has to reach registerRuntimeString below.
        text = scratch.release();
    } else {
        // A block of the text's own size (realloc would keep a large block's
        // pages); the lent buffer stays when that allocation fails.
        const std::size_t length = std::strlen(scratch.data()) + 1;
        if (char* exact = static_cast<char*>(std::malloc(length))) {
            std::memcpy(exact, scratch.data(), length);
            text = exact;
        } else {
            text = scratch.release();
        }
    }
    // All three ways of getting text meet here. The pointer must be registered before it is handed
    // out, because Zu_freeParameterStringWithType frees through releaseRuntimeString and turns
    // down a pointer that call does not accept.
    registerRuntimeString(text);
    // It is the pointer that is copied, not the characters: value is the address of the caller's
    // char*. Copying bytes avoids assuming that the untyped address is suitably aligned.
    std::memcpy(value, &text, sizeof text);
    return 0;
}

}  // namespace

extern "C" {

// The two read exports call each other. A native read goes from here to Zu_getParameter, and an id
// for which runtimeReadType gives a fixed type comes back from there with that type. A change to
// the order of the branches in one must be checked against the other.
TAVRIK5_API int32_t Zu_getParameterWithType(Zu_Struct_s* fg, int32_t id, void* value, uint32_t dma, int32_t type)
{
    return exportBoundary(fg, "Zu_getParameterWithType", [&] {
        ExportFrame frame(fg, "Zu_getParameterWithType", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(fg) + traceParameter(fg, id, dma) + tracePiece("dma-index", dma) +
                   tracePiece("type", type);
        });
        constexpr const char* prefix = "Failed to get parameter with type: ";
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter with type: Framegrabber is not initialized");
        if (!value)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter with type: Parameter value is invalid");
        // Zero is also what Zu_getParameterType and Zu_getParameterTypeById return when they fail,
        // so a failed type lookup passed straight into a read is stopped here.
        if (type == 0)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter with type: Parameter type is invalid");
        // This has to come before the property and runtime branches, since Zu_getParameter makes
        // those decisions again for itself. The nested call has its own frame; its result is then
        // finished under this export's prefix.
        if (type == ZU_PARAM_TYPE_NATIVE) {
            logInfo(quon::tools::logging::LevelTrace, traceGrabberHandle(fg), "Forwarding to Zu_getParameter");
            return frame.finish(Zu_getParameter(fg, id, value, dma), prefix);
        }
        if (isPropertyId(id)) {
            std::string message;
            // Only a negative result is a failure, and its text comes from the query. Zero and
            // positive results go back to the caller unchanged, which is why they are reported and
            // not passed through finish.
            const int32_t result = queryParameterProperty(fg, id, value, dma, type, message);
            if (result < 0)
                return frame.fail(result, message.c_str());
            frame.report(result);
            return result;
        }
        // A std::runtime_error from the calls below becomes ZU_ERR_INVALID_PARAMETER with the
        // exception's text. Other exception types leave this block and are left to exportBoundary,
        // as are those from the property query and the native read above.
        try {
            if (isRuntimeHandledRead(id)) {
                std::string errorText;
                const int32_t result = getRuntimeHandledParameter(fg, id, value, dma, type, errorText);
                // A failure that brings its own text is logged with that text after the prefix.
                // Success, or a failure without text, goes through the plain finish.
                if (result != 0 && !errorText.empty())
                    return frame.fail(result, (prefix + errorText).c_str());
                return frame.finish(result, prefix);
            }
            // For a slave's handle the applet entries below are not looked at. Mind the argument
            // order: the slave interface takes type before dma, the applet entries take dma before
            // type.
            if (SlaveParameterApi* slave = slaveParameterApiOf(fg))
                return frame.finish(slave->getParam(id, value, type, dma), prefix);
            auto entry = entryAs<GetParameterWithTypeEntry>(fg, EntrySlot::Zu_getParameterWithType);
            if (!entry) {
                // Without a typed entry, a request for one of the four plain types is answered by
                // the untyped read. The type is not passed on, so what lands in value is decided
                // there.
                if (isUntypedFallbackType(type))
                    return frame.finish(Zu_getParameter(fg, id, value, dma), prefix);
                return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get parameter with type: Feature is not implemented");
            }
            // An applet without an entry to free strings could not take its text back, so here the
            // runtime lends a buffer and owns the result. Zu_freeParameterStringWithType tests the
            // same slot to decide who frees; both tests must stay in step, or a text would be
            // returned to the wrong owner.
            if (type == ZU_PARAM_TYPE_CHAR_PTR_PTR && !entryAddress(fg, EntrySlot::Zu_freeParameterStringWithType))
                return readStringIntoRuntimeBuffer(frame, fg, entry, id, value, dma);
            return frame.finish(callAppletEntry_Zu_getParameterWithType(entry, fg, id, value, dma, type), prefix);
        } catch (const std::runtime_error& e) {
            return frame.fail(ZU_ERR_INVALID_PARAMETER, (prefix + std::string(e.what())).c_str());
        }
    });
}

// Checks run in the order handle, type, id, value, and the first that fails sets the code: a call
// with type 0 and a null value reports the type. Unlike the read there is no branch for property
// ids.
TAVRIK5_API int32_t Zu_setParameterWithType(Zu_Struct_s* fg, int32_t id, const void* value, uint32_t dma,
                                            int32_t type)
{
    return exportBoundary(fg, "Zu_setParameterWithType", [&] {
        ExportFrame frame(fg, "Zu_setParameterWithType", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(fg) + traceParameter(fg, id, dma) +
                   traceParameterWithValue(fg, id, dma, value, type) + tracePiece("dma-index", dma);
        });
        constexpr const char* prefix = "Failed to set parameter: ";
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to set parameter with type: Framegrabber is not initialized");
        if (type == 0)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to set parameter with type: Type parameter is invalid");
        if (id <= 0)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to set parameter with type: Parameter id is invalid");
        if (!value)
            return frame.fail(ZU_ERR_INVALID_PARAMETER,
                              "Failed to set parameter with type: Value pointer parameter is invalid");
        // Zu_setParameter picks the type in this case: the runtime's fixed type for the id if
        // there is one, otherwise the slave or the applet is given the value as native.
        if (type == ZU_PARAM_TYPE_NATIVE)
            return frame.finish(Zu_setParameter(fg, id, value, dma), "Failed to set parameter with type: ");
        try {
            // The runtime's own ids are tested before the slave, so a write to such an id through
            // a slave's handle goes to the runtime's handler and not to the slave interface.
            if (isRuntimeHandledWrite(id))
                return frame.finish(setRuntimeHandledParameter(fg, id, value, dma, type), prefix);
            if (SlaveParameterApi* slave = slaveParameterApiOf(fg))
                return frame.finish(slave->setParam(id, value, type, dma), prefix);
            if (auto typed = entryAs<SetParameterWithTypeEntry>(fg, EntrySlot::Zu_setParameterWithType))
                return frame.finish(callAppletEntry_Zu_setParameterWithType(typed, fg, id, value, dma, type), prefix);
            // The untyped entry is looked up only when the typed one is absent. Both an existing
            // entry and one of the four plain types are needed; a double can go this way, while a
            // ZU_PARAM_TYPE_CHAR_PTR_PTR write ends as not implemented.
            auto untyped = entryAs<SetParameterEntry>(fg, EntrySlot::Zu_setParameter);
            if (!untyped || !isUntypedFallbackType(type))
                return frame.finish(ZU_ERR_NOT_IMPLEMENTED, prefix);
            return frame.finish(callAppletEntry_Zu_setParameter(untyped, fg, id, value, dma), prefix);
        } catch (const std::runtime_error& e) {
            return frame.fail(ZU_ERR_INVALID_PARAMETER,
                              ("Failed to set parameter with type: " + std::string(e.what())).c_str());
        }
    });
}

// The caller names no type here, so each route supplies one or does without: native for properties
// and for the applet's typed entry, the fixed type for the runtime's ids, none for the slave and
// the untyped entry.
TAVRIK5_API int32_t Zu_getParameter(Zu_Struct_s* fg, int32_t id, void* value, uint32_t dma)
{
    return exportBoundary(fg, "Zu_getParameter", [&] {
        ExportFrame frame(fg, "Zu_getParameter", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(fg) + traceParameter(fg, id, dma) + tracePiece("dma-index", dma);
        });
        constexpr const char* prefix = "Failed to get parameter value: ";
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter: Framegrabber is not initialized");
        if (!value)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter: Parameter value is invalid");
        if (isPropertyId(id)) {
            std::string message;
            const int32_t result = queryParameterProperty(fg, id, value, dma, ZU_PARAM_TYPE_NATIVE, message);
            if (result < 0)
                return frame.fail(result, message.c_str());
            frame.report(result);
            return result;
        }
        // Zero means the runtime has no fixed type for this id and the search goes on. Otherwise
        // the typed export does the whole read, including its own checks and log frame.
        if (const int32_t fixedType = runtimeReadType(id))
            return frame.finish(Zu_getParameterWithType(fg, id, value, dma, fixedType), prefix);
        if (SlaveParameterApi* slave = slaveParameterApiOf(fg))
            return frame.finish(slave->getParameter(id, value, dma), prefix);
        // The typed entry is preferred when the applet has both. ZU_PARAM_TYPE_NATIVE tells it
        // that the caller named no type.
        if (auto typed = entryAs<GetParameterWithTypeEntry>(fg, EntrySlot::Zu_getParameterWithType))
            return frame.finish(callAppletEntry_Zu_getParameterWithType(typed, fg, id, value, dma,
                                                                        static_cast<int32_t>(ZU_PARAM_TYPE_NATIVE)),
                                prefix);
        if (auto untyped = entryAs<GetParameterEntry>(fg, EntrySlot::Zu_getParameter))
            return frame.finish(callAppletEntry_Zu_getParameter(untyped, fg, id, value, dma), prefix);
        return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get parameter: Feature is not implemented");
    });
}

TAVRIK5_API int32_t Zu_setParameter(Zu_Struct_s* fg, int32_t id, const void* value, uint32_t dma)
{
    return exportBoundary(fg, "Zu_setParameter", [&] {
        ExportFrame frame(fg, "Zu_setParameter", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(fg) + traceParameter(fg, id, dma) + traceParameterWithValue(fg, id, dma, value) +
                   tracePiece("dma-index", dma);
        });
        constexpr const char* prefix = "Failed to set parameter: ";
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to set parameter: Framegrabber is not initialized");
        if (id <= 0)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to set parameter: Parameter id is invalid");
        if (!value)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to set parameter: Value pointer parameter is invalid");
        // As with the read, a fixed type sends the write through the typed export, which repeats
        // the handle, id and value checks before it reaches the runtime's handler.
        if (const int32_t fixedType = runtimeWriteType(id)) {
            const int32_t result = Zu_setParameterWithType(fg, id, value, dma, fixedType);
            // For this id the typed call's result is reported and returned as it is, without
            // finish. The outer call therefore adds no failure handling under its own prefix.
            if (id == ZU_USER_LEDS) {
                frame.report(result);
                return result;
            }
            return frame.finish(result, prefix);
        }
        if (SlaveParameterApi* slave = slaveParameterApiOf(fg))
            return frame.finish(slave->setParameter(id, value, dma), prefix);
        if (auto typed = entryAs<SetParameterWithTypeEntry>(fg, EntrySlot::Zu_setParameterWithType))
            return frame.finish(callAppletEntry_Zu_setParameterWithType(typed, fg, id, value, dma,
                                                                        static_cast<int32_t>(ZU_PARAM_TYPE_NATIVE)),
                                prefix);
        if (auto untyped = entryAs<SetParameterEntry>(fg, EntrySlot::Zu_setParameter))
            return frame.finish(callAppletEntry_Zu_setParameter(untyped, fg, id, value, dma), prefix);
        return frame.finish(ZU_ERR_NOT_IMPLEMENTED, prefix);
    });
}

// Reads one value of one picture straight from the board through fg->device; neither the slave
// interface nor the applet's entries take part. The id alone fixes how many bytes are written to
// value.
TAVRIK5_API int32_t Zu_getParameterEx(Zu_Struct_s* fg, int32_t id, void* value, uint32_t dma, dma_mem* memory,
                                      int32_t picture)
{
    return exportBoundary(fg, "Zu_getParameterEx", [&] {
        ExportFrame frame(fg, "Zu_getParameterEx", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(fg) + traceParameter(fg, id, dma) + tracePiece("dma-index", dma) +
                   tracePiece("frame", picture);
        });
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get parameter extended: Framegrabber is not initialized");
        if (!value)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter extended: Parameter value is invalid");
        // The frequency belongs to the board and not to a picture, so it is answered before the
        // memory check. A caller may ask for it without a usable memory handle, and picture is
        // ignored.
        if (id == ZU_TIMESTAMP_LONG_FREQUENCY) {
            uint64_t frequency = 0;
            // If the board gives no frequency, the host clock's rate of 1000000000 ticks per
            // second is reported and the call still succeeds.
            if (QHalGetDmaTimeStampLongFrequency(fg->device, &frequency) != 0)
                frequency = hostTimestampFrequency;
            std::memcpy(value, &frequency, sizeof frequency);
            return frame.finish(0, "");
        }
        if (!isUsableMemory(memory))
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter extended: Invalid memory handle");
        // Callers count pictures from 1, the board calls take an index from 0: picture 1 becomes
        // index 0 and picture 8 becomes index 7.
        const int index = picture - 1;
        namespace checked = quon::templates::hal::checked;
        // A value the board refused is no value: the refusal's code.
        auto answer = [&](const auto& read) -> int32_t {
            // On a refusal value is left untouched. recordHalRefusal supplies the code that the
            // caller gets back.
            if (!read.ok())
                return frame.fail(recordHalRefusal(fg, read.refusal()),
                                  "Failed to get parameter extended: the board refused the value");
            // The deduced type keeps the exact width of the checked call's result, and memcpy
            // writes that many bytes. The caller's variable must be at least that wide for the id
            // it asks for.
            const auto v = read.value();
            std::memcpy(value, &v, sizeof v);
            return frame.finish(0, "");
        };
        switch (id) {
        case ZU_IMAGE_TAG:
            return answer(checked::QHalGetDmaTag(fg->device, memory, index));
        case ZU_TRANSFER_LEN:
            return answer(checked::QHalGetDmaLength(fg->device, memory, index));
        case ZU_TIMESTAMP:
            return answer(checked::QHalGetDmaTimeStamp(fg->device, memory, index));
        case ZU_TIMESTAMP_LONG:
            return answer(checked::QHalGetDmaTimeStampLong(fg->device, memory, index));
        // Only the four ids above have a value per picture. Another id is refused here even if
        // Zu_getParameter could read it.
        default:
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get parameter extended: Parametr is invalid");
        }
    });
}

TAVRIK5_API int32_t Zu_freeParameterStringWithType(Zu_Struct_s* fg, int32_t id, char* text, uint32_t dma,
                                                   int32_t type)
{
    return exportBoundary(fg, "Zu_freeParameterStringWithType", [&] {
        // The value is shown as it was before the text was returned. It is a
        // text whatever the parameter's own type: read by that type, the
        // bytes of a short text would not be enough.
        std::optional<std::string> valuePiece;
        // The frame may call the formatter after the text is gone. This flag keeps it from reading
        // the text then; a value piece built earlier is kept and shown again, and without one the
        // piece is left out.
        bool released = false;
        ExportFrame frame(fg, "Zu_freeParameterStringWithType", __FILE_NAME__, __LINE__, [&] {
            if (!valuePiece && !released)
                valuePiece = traceParameterWithValue(fg, id, dma, text, ZU_PARAM_TYPE_CHAR_PTR);
            return traceGrabberHandle(fg) + traceParameter(fg, id, dma) + valuePiece.value_or("") +
                   tracePiece("dma-index", dma) + tracePiece("type", type);
        });
        constexpr const char* prefix = "Failed to free parameter string: ";
        if (!fg)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to free parameter string: Framegrabber is not initialized");
        if (!text)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to free parameter string: Value parameter is invalid");
        // ZU_PARAM_TYPE_CHAR_PTR_PTR is the type under which a read hands out a text to be
        // returned. A ZU_PARAM_TYPE_CHAR_PTR read fills the caller's own buffer, so there is
        // nothing to give back.
        if (type != ZU_PARAM_TYPE_CHAR_PTR_PTR)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to free parameter string: Parameter type is invalid");
        try {
            if (SlaveParameterApi* slave = slaveParameterApiOf(fg)) {
                // Set before the call, because the text may already be freed when the call fails
                // or throws and a record is then written.
                released = true;
                return frame.finish(slave->freeParameterString(text, type), prefix);
            }
            // This slot also decides in the typed read whether the applet or the runtime owns the
            // text. If the entry exists, the applet handed the text out and must take it back.
            if (auto entry = entryAs<FreeParameterStringEntry>(fg, EntrySlot::Zu_freeParameterStringWithType)) {
                released = true;
                return frame.finish(callAppletEntry_Zu_freeParameterStringWithType(entry, fg, id, text, dma, type),
                                    prefix);
            }
            // Only a text the runtime handed out is the runtime's to free.
            released = true;
            // A refused text was not freed, so the flag is taken back before fail and the failure
            // record may still show the value.
            if (!releaseRuntimeString(text)) {
                released = false;
                return frame.fail(ZU_ERR_INVALID_PARAMETER,
                                  "Failed to free parameter string: Value parameter is invalid");
            }
            return frame.finish(0, prefix);
        } catch (const std::runtime_error& e) {
            return frame.fail(ZU_ERR_INVALID_PARAMETER, (prefix + std::string(e.what())).c_str());
        }
    });
}

}  // extern "C"
