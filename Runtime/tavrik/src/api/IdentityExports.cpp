// Who the application is talking to: the applet's identifier, the board type
// and names, the serial number and the runtime's version text.
#include "api/ExportFrame.h"
#include "LibraryInitController.h"
#include "QuonHalBinding.h"
#include "TavrikInitSingleton.h"
#include "boards/BoardTypes.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/HalRefusals.h"
#include "HalCalls.h"

#include <tavrik5.h>

using namespace quon::runtime;
using quon::templates::patterns::LibraryInitController;

namespace {
// Static storage: Zu_getSWVersion hands out this address itself, so the caller must neither free
// nor change the text.
constexpr char runtimeVersion[] = "5.8.2.81495-RT_OM_Halvard";
constexpr char emptyText[] = "";
using GetAppletIdEntry = int32_t (*)(Zu_Struct_s*, int32_t);
}  // namespace

extern "C" {

// The answer comes from the loaded applet through its entry table; value is passed on untouched. A
// negative return is an error code, zero or above is the applet's answer.
TAVRIK5_API int32_t Zu_getAppletId(Zu_Struct_s* handle, int32_t value)
{
    return exportBoundary(handle, "Zu_getAppletId", [&]() -> int32_t {
        // The argument text is a lambda, so it is built only when a record needs it.
        ExportFrame frame(handle, "Zu_getAppletId", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("value", value); });
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get applet id: Framegrabber is not initialized");
        // The slot is called through GetAppletIdEntry, so that alias must keep the parameters and
        // return type of the applet's function.
        auto entry = entryAs<GetAppletIdEntry>(handle, EntrySlot::Zu_getAppletId);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get applet id: AppletId feature is not implemented");
        const int32_t result = callAppletEntry_Zu_getAppletId(entry, handle, value);
        // Every result is the handle's last error, a positive identifier too.
        recordLastError(handle, result);
        if (result < 0)
            frame.logFailure(result, "Failed to get applet id: ");
        frame.report(result);
        return result;
    });
}

// Each path records an error code and returns the empty text, so a caller learns the reason from
// the last error and not from a null pointer.
TAVRIK5_API const char* Zu_getAppletVersion(Zu_Struct_s* handle, int32_t appletId)
{
    return exportBoundary(handle, "Zu_getAppletVersion", [&]() -> const char* {
        ExportFrame frame(handle, "Zu_getAppletVersion", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("applet-id", appletId); });
        if (!handle)
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get applet version: Framegrabber is not initialized");
        else
            frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get applet version: AppletVersion feature is not implemented");
        return emptyText;
    });
}

TAVRIK5_API uint32_t Zu_getSerialNumber(Zu_Struct_s* handle)
{
    return exportBoundary(handle, "Zu_getSerialNumber", [&]() -> uint32_t {
        ExportFrame frame(handle, "Zu_getSerialNumber", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle); });
        // This test must come before the board is asked, because handle->device is read below.
        if (!handle)
            return static_cast<uint32_t>(
                frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get serial number: Framegrabber is not initialized"));
        // A refusal is no serial: its code as unsigned, as for a null handle,
        // and the handle's last error.
        const HalResult<int32_t> serial = quon::templates::hal::boardInfoInt(handle->device, "board/serial");
        if (!serial.ok()) {
            const int32_t code = recordHalRefusal(handle, serial.refusal());
            frame.logFailure(code, "Failed to get serial number: ");
            frame.report(code);
            return static_cast<uint32_t>(code);
        }
        // The return type leaves no room for a sign: a code of -1 would come back as 4294967295.
        // The last error, 0 here and the code on a refusal, tells a serial from a failure.
        recordLastError(handle, 0);
        frame.report(serial.value());
        return static_cast<uint32_t>(serial.value());
    });
}

// Works without a grabber handle: it opens the board by index, reads its type and puts it back.
// Errors are therefore kept under the null handle.
TAVRIK5_API int32_t Zu_getBoardType(int32_t boardIndex)
{
    return exportBoundary(nullptr, "Zu_getBoardType", [&]() -> int32_t {
        // Held for the length of the call and, unlike in Zu_InitLibrariesEx, not dismissed. The
        // start-up on the next line comes before librariesLoaded is tested.
        LibraryInitController use;
        TavrikInitSingleton::instance();
        ExportFrame frame(nullptr, "Zu_getBoardType", __FILE_NAME__, __LINE__,
                          [&] { return tracePiece("board-index", boardIndex); });
        if (!librariesLoaded)
            return frame.fail(-1, "Failed to initialize libraries");
        // A negative index never reaches the board layer. It becomes a successful result holding
        // null, so -1 ends in the invalid board number branch below, not in the refusal branch.
        const HalResult<QHalDevice*> opened =
            boardIndex >= 0 ? quon::templates::hal::getDevice(boardIndex) : HalResult<QHalDevice*>(nullptr);
        if (!opened.ok()) {
            recordHalRefusal(nullptr, opened.refusal());
            return frame.finish(readLastError(nullptr), "Failed to get board type: ");
        }
        QHalDevice* device = opened.value();
        if (!device) {
            const std::string message = "Failed to get board type for board number: " + std::to_string(boardIndex);
            return frame.fail(ZU_ERR_INVALID_BOARD_NUMBER, message.c_str());
        }
        // The result is only kept here and judged after the device is put back, so a refused read
        // gives up the reference too.
        const HalResult<int32_t> typeRead = quon::templates::hal::boardInfoInt(device, "board/type");
        (void)quon::templates::hal::putDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
        if (!typeRead.ok())
            recordHalRefusal(nullptr, typeRead.refusal());
        // After a refused read, the code just recorded under the null handle stands in for the
        // type, so one test below sorts both cases.
        const int32_t type = typeRead.ok() ? typeRead.value() : readLastError(nullptr);
        // Only a positive number counts as a type; zero takes the same way out as an error code.
        if (type > 0) {
            recordLastError(nullptr, 0);
            frame.report(type);
            return type;
        }
        return frame.finish(type, "Failed to get board type: ");
    });
}

TAVRIK5_API const char* Zu_getBoardNameByType(int32_t boardType, int32_t shortName)
{
    return exportBoundary(nullptr, "Zu_getBoardNameByType", [&]() -> const char* {
        LibraryInitController use;
        TavrikInitSingleton::instance();
        ExportFrame frame(nullptr, "Zu_getBoardNameByType", __FILE_NAME__, __LINE__, [&] {
            return tracePiece("board-type", boardType) + tracePiece("short-name", shortName);
        });
        if (!librariesLoaded) {
            frame.fail(ZU_ERR_QUONDIR_NOT_SET, "Failed to intialize libraries");
            return emptyText;
        }
        // The full name decides even when the short one is wanted. The comparison is by text, so
        // this literal must stay equal to what getBoardFullName gives for a type it does not know.
        const bool known = std::string(getBoardFullName(boardType)) != "unknown board";
        const char* name = shortName ? getBoardShortName(boardType) : getBoardFullName(boardType);
        if (!known || !name) {
            frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to get board name: Invalid board type");
            // Null marks an unknown type, while libraries that did not load give the empty text;
            // callers must be ready for both.
            return nullptr;
        }
        return name;
    });
}

// Needs no handle and no loaded libraries, and leaves the last error as it was.
TAVRIK5_API const char* Zu_getSWVersion(void) { return runtimeVersion; }

}  // extern "C"
