// The board's non-volatile user data area, by grabber handle or board index.
#include "api/ExportFrame.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"
#include "LibraryInitController.h"
#include "QuonHalBinding.h"
#include "TavrikInitSingleton.h"

#include <tavrik5.h>

#include <string>

using namespace quon::runtime;
using quon::templates::patterns::LibraryInitController;

namespace {

using ConfigAccess = int (*)(QHalDevice*, void*, uint32_t, uint32_t, uint32_t);

namespace hal = quon::templates::hal;

// Same signature as writeConfig, so that accessUserData can run either direction through one
// pointer; halAnswer turns the checked call's result into a plain int code.
int readConfig(QHalDevice* d, void* b, uint32_t s, uint32_t tag, uint32_t o)
{
    return halAnswer(hal::checked::QHalReadConfig(d, b, s, tag, o));
}
int writeConfig(QHalDevice* d, void* b, uint32_t s, uint32_t tag, uint32_t o)
{
    return halAnswer(hal::checked::QHalWriteConfig(d, b, s, tag, o));
}

// Reads or writes the area, depending on the access function passed in. With a handle it uses the
// handle's device; without one it takes a device by board index for the length of this call.
int32_t accessUserData(const char* exportName, const char* prefix, ConfigAccess access, Zu_Struct_s* handle,
                       int32_t boardIndex, uint32_t offset, uint32_t size, void* buffer)
{
    return exportBoundary(handle, exportName, [&]() -> int32_t {
        // Held until the lambda returns, so it spans the whole access.
        LibraryInitController use;
        TavrikInitSingleton::instance();
        if (!librariesLoaded) {
            // No ExportFrame exists yet at this point, so this branch records the code and writes
            // the log line itself.
            recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
            writeRecord(getLibraryLogger(), quon::tools::logging::LevelError, "Failed to intialize libraries");
            return ZU_ERR_QUONDIR_NOT_SET;
        }
        ExportFrame frame(handle, exportName, __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("board-index", boardIndex) + tracePiece("offset", offset) +
                   tracePiece("size", size);
        }, Nesting::None);
        const std::string invalidBoard = std::string(prefix) + "Invalid board";
        // With a handle the index may only confirm the board: a handle on board 2 accepts -1 or 2
        // and refuses 0. Without a handle the index alone picks the board, so -1 is refused and 0
        // or more goes on to getDevice.
        const bool boardOk = handle ? (boardIndex == -1 || boardIndex == handle->boardIndex) : boardIndex >= 0;
        if (!boardOk)
            return frame.fail(ZU_ERR_INVALID_BOARD_NUMBER, invalidBoard.c_str());
        if (!buffer || size == 0)
            return frame.fail(ZU_ERR_INVALID_POINTER, (std::string(prefix) + "Invalid buffer").c_str());
        int32_t result;
        if (handle) {
            result = access(handle->device, buffer, size, QHAL_CONFIG_TAG_USER, offset);
        } else {
            const HalResult<QHalDevice*> opened = hal::getDevice(boardIndex);
            // A refusal is turned into an error code and reported under the same prefix as a
            // failed access.
            if (!opened.ok())
                return frame.finish(halRefusalCode(opened.refusal()), prefix);
            QHalDevice* device = opened.value();
            // An accepted answer can still carry a null device, which is reported as an invalid
            // board.
            if (!device)
                return frame.fail(ZU_ERR_INVALID_BOARD_NUMBER, invalidBoard.c_str());
            // The result is kept in a variable so that the device can be put back before it is
            // reported, whether the access worked or not.
            result = access(device, buffer, size, QHAL_CONFIG_TAG_USER, offset);
            (void)hal::putDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
        }
        return frame.finish(result, prefix);
    });
}

}  // namespace

extern "C" {

TAVRIK5_API int32_t Zu_readUserDataArea(Zu_Struct_s* handle, int32_t boardIndex, uint32_t offset, uint32_t size,
                                        void* buffer)
{
    return accessUserData("Zu_readUserDataArea", "Failed to read user data area: ", &readConfig, handle, boardIndex,
                          offset, size, buffer);
}

TAVRIK5_API int32_t Zu_writeUserDataArea(Zu_Struct_s* handle, int32_t boardIndex, uint32_t offset, uint32_t size,
                                         const void* buffer)
{
    // ConfigAccess takes a plain void* because a read fills the buffer, so the const has to be
    // cast away to fit the shared signature.
    return accessUserData("Zu_writeUserDataArea", "Failed to write user data area: ", &writeConfig, handle,
                          boardIndex, offset, size, const_cast<void*>(buffer));
}

}  // extern "C"
