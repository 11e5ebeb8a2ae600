// Board and camera properties, power switching and link connection.
//
// The board's controller answers a board property before the board object
// does; the camera object answers its own names and hands the link
// configuration on to the controller. Nothing here keeps state.
#include "ApiFrame.h"
#include "DetailText.h"

#include "ModelCodes.h"

#include <string>

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

// Power command 2: off, a second, on again.
constexpr uint32_t kPowerCycle = 2;

std::string propertyText(const char* name) { return "Property: " + text(name); }

// The checks the four property exports share, in their order (a null camera
// handle answers with the board-handle code too); 0 when all pass.
template <typename Handle>
int32_t refused(ApiTrace& trace, const Handle* handle, const char* name, const void* value, const char* valueMessage)
{
    if (unusable(handle))
        return trace.fail(kInvalidBoard, "Invalid boardHandle");
    if (!name || !*name)
        return trace.fail(kOutOfRange, "Invalid propertyName");
    if (!value)
        return trace.fail(kOutOfRange, valueMessage);
    return kOk;
}

int32_t switchPower(ApiTrace& trace, QgcBoardHandle* board, uint32_t portMask, uint32_t command)
{
    return guarded(trace, [&]() -> int32_t {
        if (portMask == 0)
            return refusedEmptyMask(trace, board);
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        return driverOf(board)->PowerSwitch(portMask, command);
    });
}

}  // namespace

extern "C" {

int32_t Qgc_getBoardPropertyWithType(QgcBoardHandle* board, const char* name, void* value, int32_t type, void* extra)
{
    QGC_TRACE("Qgc_getBoardPropertyWithType", [&] { return argBoard(board); }, [&] { return propertyText(name); });
    return guarded(trace, [&]() -> int32_t {
        if (int32_t code = refused(trace, board, name, value, "Invalid value"))
            return code;
        return driverOf(board)->GetBoardProperty(name, value, type, extra);
    });
}

int32_t Qgc_setBoardPropertyWithType(QgcBoardHandle* board, const char* name, void* value, int32_t type, void* extra)
{
    QGC_TRACE("Qgc_setBoardPropertyWithType", [&] { return argBoard(board); }, [&] { return propertyText(name); });
    return guarded(trace, [&]() -> int32_t {
        if (int32_t code = refused(trace, board, name, value, "Invalid propertyValuePtr"))
            return code;
        return driverOf(board)->SetBoardProperty(name, value, type, extra);
    });
}

int32_t Qgc_getCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void* value, int32_t* type,
                                      void* extra)
{
    QGC_TRACE("Qgc_getCameraPropertyWithType", [&] { return argCamera(camera); }, [&] { return propertyText(name); });
    return guarded(trace, [&]() -> int32_t {
        if (int32_t code = refused(trace, camera, name, value, "Invalid propertyValuePtr"))
            return code;
        // The type code comes through a pointer here alone.
        if (!type)
            return trace.fail(kOutOfRange, "Invalid propertyType");
        return cameraOf(camera)->GetProperty(name, value, *type, extra);
    });
}

int32_t Qgc_setCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void* value, int32_t type, void* extra)
{
    QGC_TRACE("Qgc_setCameraPropertyWithType", [&] { return argCamera(camera); }, [&] { return propertyText(name); });
    return guarded(trace, [&]() -> int32_t {
        if (int32_t code = refused(trace, camera, name, value, "Invalid propertyValuePtr"))
            return code;
        return cameraOf(camera)->SetProperty(name, value, type, extra);
    });
}

int32_t Qgc_powerSwitchExt(QgcBoardHandle* board, uint32_t portMask, uint32_t command)
{
    QGC_TRACE("Qgc_powerSwitchExt", [&] { return argMask(portMask, board); },
              [&] { return "Command: " + std::to_string(command); });
    return switchPower(trace, board, portMask, command);
}

int32_t Qgc_powerSwitch(QgcBoardHandle* board, uint32_t portMask)
{
    QGC_TRACE("Qgc_powerSwitch", [&] { return argMask(portMask, board); });
    return switchPower(trace, board, portMask, kPowerCycle);
}

// Reports whether the link the scan brought up is still up; switches nothing.
// The board handle is not read.
int32_t Qgc_LinkConnect(QgcBoardHandle* board, QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_LinkConnect", [&] { return argBoard(board); });
    return guarded(trace, [&]() -> int32_t {
        if (unusable(camera))
            return trace.fail(kInvalidBoard, "Invalid boardHandle");
        return cameraOf(camera)->IsLinkConnected() ? kOk : kConnectFailed;
    });
}

// Clears the GenICam-connected flag only: the link, the node map and the
// description stay.
int32_t Qgc_LinkDisconnect(QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_LinkDisconnect", [&] { return argCamera(camera); });
    return guarded(trace, [&]() -> int32_t {
        if (unusable(camera))
            return trace.fail(kInvalidBoard, "Invalid boardHandle");
        return cameraOf(camera)->SetDisconnected();
    });
}

// The older names: a trace pair of their own around the function they call.
int32_t Qgc_CxpConnect(QgcBoardHandle* board, QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_CxpConnect", [&] { return argBoard(board); });
    return trace.result(Qgc_LinkConnect(board, camera));
}

int32_t Qgc_CxpDisconnect(QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_CxpDisconnect", [&] { return argCamera(camera); });
    return trace.result(Qgc_LinkDisconnect(camera));
}

}  // extern "C"
