// Event exports: the grabber's hardware events (through its event engine) and
// the asynchronous notification of the hardware-abstraction library.
#include "api/ExportFrame.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"
#include "LibraryInitController.h"
#include "QuonHalBinding.h"
#include "TavrikInitSingleton.h"
#include "events/GrabberEvents.h"

#include <tavrik5.h>

#include <algorithm>
#include <string>

using namespace quon::runtime;
using quon::templates::patterns::LibraryInitController;

namespace {

// The refusal of a mask of 0. Zu_getEventPayload also gives it when the grabber has no event
// engine.
constexpr int32_t errBadMask = -2162;
// The answer of a grabber without an event engine where the request cannot count as already
// fulfilled.
constexpr int32_t errNoEvents = -2160;

// Callers pass c_str() of the returned temporary, which lives until the end of the full
// expression, so through the fail call but no longer.
std::string prefixed(const char* prefix, const char* text) { return std::string(prefix) + text; }

// Which argument the engine refused with -2070, for the record: the code's
// description does not say.
std::string refusedArgument(int32_t code, uint32_t flags, const EventInfoBlock* info)
{
    if (code != ZU_ERR_INVALID_PARAMETER)
        return {};
    // The block is looked at before the flags: with version 0 and flags 5 only the version is
    // named. A null block is allowed and goes on to the flags.
    if (info && info->version == 0)
        return " (the info block's version is 0: set it to 1 for flags and time stamps, 2 for the payload too)";
    if (flags > 1)
        return " (flags " + std::to_string(flags) + ": 0 or 1)";
    // Neither known cause applies, so the record gets no addition.
    return {};
}

// A grabber without event tables answers like a design without events.
template <typename F, typename R>
R withEngine(const Zu_Struct_s* handle, F&& f, R noEvents)
{
    // The handle must already have been checked. The result type follows from noEvents alone, so
    // that argument needs exactly the type the caller wants back, and f's result is converted to
    // it.
    EventEngine* engine = eventEngineOf(handle);
    return engine ? f(*engine) : noEvents;
}

// A notification without a grabber has no board to go to: refused rather
// than reported as done.
int32_t notify(const char* exportName, const char* prefix,
                      HalResult<int> (*call)(QHalDevice*, uint32_t, uint32_t, uint32_t), Zu_Struct_s* handle,
                      uint32_t notification, uint32_t low, uint32_t high)
{
    // Shared body of the set and reset exports, which differ only in name, message prefix and
    // library function. The names are passed in so that trace and log show the export the
    // application called.
    return exportBoundary(handle, exportName, [&]() -> int32_t {
        ExportFrame frame(handle, exportName, __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("notification", notification) +
                   tracePiece("params-pl", low) + tracePiece("params-ph", high);
        }, Nesting::None);
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
        // The device is read from the handle here, which is why the null test stands before it.
        // The notification and its two parameters go to the library unchecked.
        return frame.finish(halAnswer(call(handle->device, notification, low, high)), prefix);
    });
}

}  // namespace

extern "C" {

// Turns the events in the mask on or off. Handle, mask and enable are checked in that order, and
// the first one refused decides the code.
TAVRIK5_API int32_t Zu_activateEvents(Zu_Struct_s* handle, uint64_t mask, uint32_t enable)
{
    static const char prefix[] = "Failed to activate events: ";
    return exportBoundary(handle, "Zu_activateEvents", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_activateEvents", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("mask", mask) + tracePiece("enable", enable);
        });
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
        if (mask == 0)
            return frame.fail(errBadMask, prefixed(prefix, "Invalid Event mask").c_str());
        // Only 0 and 1 are accepted; 2 is refused, not taken as "on". The comparison with 1 below
        // therefore covers both cases.
        if (enable > 1)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, prefixed(prefix, "Enable parameter is invalid").c_str());
        // Without an engine, switching off all events (enable 0 and all mask bits set) is already
        // true and answers 0. Switching off mask 0x1 alone, or switching anything on, answers
        // -2160.
        const int32_t r = withEngine(handle, [&](EventEngine& e) { return e.activateEvents(mask, enable == 1); },
                                     enable == 0 && mask == ~0ull ? 0 : errNoEvents);
        return frame.finish(r, prefix);
    });
}

TAVRIK5_API int32_t Zu_clearEvents(Zu_Struct_s* handle, uint64_t mask)
{
    static const char prefix[] = "Failed to clear events: ";
    return exportBoundary(handle, "Zu_clearEvents", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_clearEvents", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("mask", mask); });
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
        if (mask == 0)
            return frame.fail(errBadMask, prefixed(prefix, "Invalid Event mask").c_str());
        // Same idea as in Zu_activateEvents: clearing all events where there are none succeeds,
        // while a chosen mask such as 0x3 answers -2160.
        const int32_t r = withEngine(handle, [&](EventEngine& e) { return e.clearEvents(mask); },
                                     mask == ~0ull ? 0 : errNoEvents);
        return frame.finish(r, prefix);
    });
}

// Returns the bits of the events that arrived. 0 means a time-out or a failure, and the last error
// tells which: 0 for a time-out, a negative code otherwise.
TAVRIK5_API uint64_t Zu_eventWait(Zu_Struct_s* handle, uint64_t mask, uint32_t timeoutSeconds, uint32_t flags,
                                  EventInfoBlock* info)
{
    static const char prefix[] = "Failed to wait on event: ";
    return exportBoundary(handle, "Zu_eventWait", [&]() -> uint64_t {
        ExportFrame frame(handle, "Zu_eventWait", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("mask", mask) + tracePiece("timeout", timeoutSeconds) +
                   tracePiece("flags", flags);
        });
        // The code goes to the last error and 0 is returned. Returned directly, a negative code
        // would become a huge unsigned value that looks like a mask of events.
        if (!handle) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
            return 0;
        }
        if (mask == 0) {
            frame.fail(errBadMask, prefixed(prefix, "Invalid Event mask").c_str());
            return 0;
        }
        // Cleared before waiting, so a time-out does not end with the code of an earlier call.
        recordLastError(handle, 0);
        // Seconds to milliseconds without wrapping: a very long wait stays long.
        const uint64_t ms = std::min<uint64_t>(uint64_t(timeoutSeconds) * 1000, 0xFFFFFFFEull);
        // withEngine is not used here, because a missing engine has to be recorded, logged and
        // reported while the call still returns 0.
        EventEngine* engine = eventEngineOf(handle);
        if (!engine) {
            recordLastError(handle, errNoEvents);
            frame.logFailure(errNoEvents, prefix);
            frame.report(errNoEvents);
            return 0;
        }
        // Starts at 0, so a wait in which the engine sets no code is read as a time-out below.
        int32_t code = 0;
        // The cast loses nothing, because the 64-bit product was capped first. 5 seconds give
        // 5000; 4294968 seconds give 4294968000, which would wrap to 704 in 32 bits and is held at
        // 4294967294 instead.
        const uint64_t arrived = engine->waitForEvents(mask, static_cast<uint32_t>(ms), flags, info, &code);
        // A refused mask, flag or block: recorded by the engine, named here.
        // (A time-out is no failure: 0 with last error 0.)
        if (arrived == 0 && code < 0) {
            // For the invalid-parameter code the record also names the argument: flags 2 with a
            // block of version 1 adds "(flags 2: 0 or 1)".
            frame.logFailure(code, prefix, refusedArgument(code, flags, info));
            frame.report(code);
        }
        return arrived;
    });
}

TAVRIK5_API int32_t Zu_getEventCount(Zu_Struct_s* handle)
{
    return exportBoundary(handle, "Zu_getEventCount", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_getEventCount", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle); });
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get event count: Framegrabber is not initialized");
        // A grabber without an engine has 0 events, and that is a normal answer.
        const int32_t count = withEngine(handle, [](EventEngine& e) { return e.getEventCount(); }, 0);
        // Set after the engine was asked, so nothing it recorded on the way is left as the last
        // error.
        recordLastError(handle, 0);
        frame.report(count);
        return count;
    });
}

// Looks up the mask of a named event. 0 comes back for a null handle, a null name and an unknown
// name, but only the first two leave an error.
TAVRIK5_API uint64_t Zu_getEventMask(Zu_Struct_s* handle, const char* name)
{
    static const char prefix[] = "Failed to get event mask: ";
    return exportBoundary(handle, "Zu_getEventMask", [&]() -> uint64_t {
        ExportFrame frame(handle, "Zu_getEventMask", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("name", name); });
        if (!handle) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
            return 0;
        }
        if (!name) {
            frame.fail(ZU_ERR_INVALID_PARAMETER, prefixed(prefix, "Invalid Event name").c_str());
            return 0;
        }
        recordLastError(handle, 0);
        // The fallback is written as uint64_t because it sets withEngine's result type. A plain 0
        // would make it int and cut off mask bits above the lower 32.
        const uint64_t mask = withEngine(handle, [&](EventEngine& e) { return e.getEventMask(name); }, uint64_t{0});
        // A name without an event is an answer, not a failure: whatever the
        // applet's entry left behind, the call ends with last error 0.
        recordLastError(handle, 0);
        return mask;
    });
}

// The reverse of Zu_getEventMask. Null with last error 0 means that no name was found; null after
// a refused argument comes with its code.
TAVRIK5_API const char* Zu_getEventName(Zu_Struct_s* handle, uint64_t mask)
{
    static const char prefix[] = "Failed to get event name: ";
    return exportBoundary(handle, "Zu_getEventName", [&]() -> const char* {
        ExportFrame frame(handle, "Zu_getEventName", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("mask", mask); });
        if (!handle) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
            return nullptr;
        }
        if (mask == 0) {
            frame.fail(errBadMask, prefixed(prefix, "Invalid Event mask").c_str());
            return nullptr;
        }
        // The cast gives withEngine a const char* result type. A bare nullptr would make it
        // std::nullptr_t, to which a name cannot be converted.
        const char* name = withEngine(handle, [&](EventEngine& e) { return e.getEventName(mask); },
                                      static_cast<const char*>(nullptr));
        recordLastError(handle, 0);
        return name;
    });
}

TAVRIK5_API int32_t Zu_getEventPayload(Zu_Struct_s* handle, uint64_t mask)
{
    static const char prefix[] = "Failed to get event payload: ";
    return exportBoundary(handle, "Zu_getEventPayload", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_getEventPayload", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("mask", mask); });
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
        if (mask == 0)
            return frame.fail(errBadMask, prefixed(prefix, "Invalid Event mask").c_str());
        // A missing engine answers errBadMask here, not errNoEvents as in the activating and
        // clearing exports.
        const int32_t r = withEngine(handle, [&](EventEngine& e) { return e.getEventPayload(mask); }, errBadMask);
        // Zero and positive results are payloads, so for them the last error is cleared first and
        // the value passed on: 7 gives last error 0 and 7. A negative code goes to finish as it
        // is.
        return frame.finish(r < 0 ? r : (recordLastError(handle, 0), r), prefix);
    });
}

// Hands the callback, its user data and the optional info block to the engine. A null callback is
// not refused here. The trace shows mask, callback and flags, but not the user data.
TAVRIK5_API int32_t Zu_registerEventCallback(Zu_Struct_s* handle, uint64_t mask, Zu_EventCallback callback,
                                             void* userData, uint32_t flags, EventInfoBlock* info)
{
    static const char prefix[] = "Failed to register event callback handler: ";
    return exportBoundary(handle, "Zu_registerEventCallback", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_registerEventCallback", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("mask", mask) +
                   tracePiece("callback", reinterpret_cast<const void*>(callback)) + tracePiece("flags", flags);
        }, Nesting::None);
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, prefixed(prefix, "Framegrabber is not initialized").c_str());
        if (mask == 0)
            return frame.fail(errBadMask, prefixed(prefix, "Invalid Event mask").c_str());
        // Without an engine a real callback could never be called, so it answers -2160. A null
        // callback asks for nothing to be called, so it answers 0.
        const int32_t r = withEngine(
            handle, [&](EventEngine& e) { return e.registerEventCallback(mask, callback, userData, flags, info); },
            callback ? errNoEvents : 0);
        // Handled apart from the other codes so that the log record can carry the hint about which
        // argument was refused. The remaining results go through finish.
        if (r == ZU_ERR_INVALID_PARAMETER) {
            recordLastError(handle, r);
            frame.logFailure(r, prefix, refusedArgument(r, flags, info));
            frame.report(r);
            return r;
        }
        return frame.finish(r, prefix);
    });
}

// Registers with the library for the grabber's device, or with a null device when there is no
// handle. The second form outlives the grabbers, so it needs its own hold on the library.
TAVRIK5_API int32_t Zu_registerAsyncNotifyCallback(Zu_Struct_s* handle, Zu_AsyncNotifyCallback callback,
                                                   void* context)
{
    return exportBoundary(handle, "Zu_registerAsyncNotifyCallback", [&]() -> int32_t {
        LibraryInitController use;
        TavrikInitSingleton* startup = TavrikInitSingleton::instance();
        // The frame is opened only after this check, so the failure is written straight to the
        // library logger, with the thread id put in by hand.
        if (!librariesLoaded) {
            recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
            writeRecord(getLibraryLogger(), quon::tools::logging::LevelError,
                        "thread-id=" + std::to_string(quon::templates::platform::currentThreadId()) +
                            "|Failed to intialize libraries");
            return ZU_ERR_QUONDIR_NOT_SET;
        }
        ExportFrame frame(handle, "Zu_registerAsyncNotifyCallback", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("callback", reinterpret_cast<const void*>(callback)) +
                   tracePiece("context", context);
        }, Nesting::None);
        // A null callback is refused here, unlike in Zu_registerEventCallback, where it is passed
        // on to the engine.
        if (!callback)
            return frame.fail(ZU_ERR_INVALID_PARAMETER,
                              "Failed to register asynchronous notification callback: Invalid handler");
        const int32_t r = halAnswer(quon::templates::hal::checked::QHalRegisterAsyncNotifyCallback(
            handle ? handle->device : nullptr, callback, context));
        // Only a successful registration without a handle keeps the library use. With a handle, or
        // after a failure, the guard ends it when the call returns.
        if (r == 0 && !handle) {
            startup->releaseInitLock();
            use.dismiss();  // the registration keeps the library in use until it is removed
        }
        return frame.finish(r, "Failed to register asynchronous notification callback: ");
    });
}

// Undoes a registration. The handle must be null exactly when it was null at registration, because
// that decides whether a library use is given back.
TAVRIK5_API int32_t Zu_unregisterAsyncNotifyCallback(Zu_Struct_s* handle, Zu_AsyncNotifyCallback callback,
                                                     void* context)
{
    return exportBoundary(handle, "Zu_unregisterAsyncNotifyCallback", [&]() -> int32_t {
        // Named because it is needed twice: by the frame below and by the closing trace record,
        // which is written without a frame.
        auto formatter = [&] {
            return traceGrabberHandle(handle) + tracePiece("callback", reinterpret_cast<const void*>(callback)) +
                   tracePiece("context", context);
        };
        {
            // The frame lives only in this inner block. It is closed before the library is called,
            // so no frame is open when deinit runs at the end.
            ExportFrame frame(handle, "Zu_unregisterAsyncNotifyCallback", __FILE_NAME__, __LINE__, formatter,
                              Nesting::None);
            if (!callback)
                return frame.fail(ZU_ERR_INVALID_PARAMETER,
                                  "Failed to unregister asynchronous notification callback: Invalid handler");
        }
        // Taken before the library call, so that failureCauseSince can tell what was added during
        // this call from what was there before.
        const uint32_t causes = apiThreadState().failureCauses;
        const int32_t r = halAnswer(quon::templates::hal::checked::QHalUnregisterAsyncNotifyCallback(
            handle ? handle->device : nullptr, callback, context));
        // With the frame gone the result is recorded by hand, and a 0 is recorded as well, which
        // clears an older error.
        recordLastError(handle, r);
        // Returns before deinit, so after a failed removal the library use stays held.
        if (r != 0) {
            writeRecord(getLibraryLogger(), quon::tools::logging::LevelError,
                        "thread-id=" + std::to_string(quon::templates::platform::currentThreadId()) + "|" +
                            std::to_string(r) +
                            " Error while unregistering asynchronous notification callback: " + describeError(r) +
                            failureCauseSince(causes));
            return r;
        }
        // The same condition as at registration: only one made without a handle kept a use.
        if (!handle) {
            // Must be written before deinit, which may take the library and its logger down.
            writeRecord(getLibraryLogger(), quon::tools::logging::LevelTrace,
                        traceRecordPrefix(__FILE_NAME__, __LINE__) + formatter() +
                            "|Exiting Zu_unregisterAsyncNotifyCallback");
            LibraryInitController::deinit();
        }
        return r;
    });
}

// Triggers a notification on the grabber's board through the shared helper, which refuses a null
// handle. Here a handle is required, while the two callback exports accept null.
TAVRIK5_API int32_t Zu_setAsyncNotify(Zu_Struct_s* handle, uint32_t notification, uint32_t low, uint32_t high)
{
    return notify("Zu_setAsyncNotify", "Failed to trigger asynchronous notification: ", &quon::templates::hal::checked::QHalSetAsyncNotify, handle,
                  notification, low, high);
}

// Same path and checks as Zu_setAsyncNotify, with the library's reset function in place of its set
// function.
TAVRIK5_API int32_t Zu_resetAsyncNotify(Zu_Struct_s* handle, uint32_t notification, uint32_t low, uint32_t high)
{
    return notify("Zu_resetAsyncNotify", "Failed to reset asynchronous notification: ", &quon::templates::hal::checked::QHalResetAsyncNotify, handle,
                  notification, low, high);
}

}  // extern "C"
