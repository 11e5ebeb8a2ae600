// Port scanning and camera lookup: the board's cameras as handles, their
// identity and the board's event callback.
#include "ApiFrame.h"

#include "ModelCodes.h"

#include <string>

using namespace quon::genicam;
using namespace quon::genicam::api;

namespace {

// Words the refusal of an index lookup that found nothing. The count is exclusive: with a count of
// 2 the indexes 0 and 1 are below it, and index 2 gets this text.
std::string noCameraAtIndex(uint32_t index, uint32_t count)
{
    return "Invalid function argument: no camera at index " + std::to_string(index) + "; the board's last scan found " +
           std::to_string(count) + " (Qgc_getCameraCount): check the scan's code, and look cameras up below that "
           "count";
}

}  // namespace

extern "C" {

int32_t Qgc_scanPortsEx(QgcBoardHandle* board, uint32_t portMask, int32_t /*reserved*/, int32_t speed,
                        uint32_t flags)
{
    QGC_TRACE("Qgc_scanPortsEx", [&] { return argMask(portMask, board); },
              [&] { return "Speed: " + std::to_string(speed) + "; Flags: " + std::to_string(flags); });
    return guarded(trace, [&]() -> int32_t {
        // The mask is tested before the board, so a call with an empty mask and an unusable board
        // is answered for its mask.
        if (portMask == 0)
            return refusedEmptyMask(trace, board);
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        return driverOf(board)->ScanPorts(portMask, speed);
    });
}

int32_t Qgc_scanPorts(QgcBoardHandle* board, uint32_t portMask, int32_t reserved, int32_t speed)
{
    QGC_TRACE("Qgc_scanPorts", [&] { return argMask(portMask, board); },
              [&] { return "Speed: " + std::to_string(speed); });
    // Qgc_scanPortsEx makes the checks and reaches the driver inside its own guarded block, so
    // this call only passes its code on, with flags of 0.
    return trace.result(Qgc_scanPortsEx(board, portMask, reserved, speed, 0));
}

// The port lookup's result is not tested here: the handle made from it is stored and the call
// answers kOk. A caller that must know whether the port has a connected camera asks
// Qgc_isCameraAvailable.
int32_t Qgc_getCamera(QgcBoardHandle* board, uint32_t port, QgcCameraHandle** camera)
{
    QGC_TRACE("Qgc_getCamera", [&] { return argPort(board, port); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        if (!camera)
            return trace.fail(kOutOfRange, "Invalid camera handle pointer");
        *camera = handleOf(driverOf(board)->GetCameraByPort(static_cast<int32_t>(port)));
        trace.append(argCamera(*camera));
        return kOk;
    });
}

int32_t Qgc_getCameraByIndex(QgcBoardHandle* board, uint32_t index, QgcCameraHandle** camera)
{
    QGC_TRACE("Qgc_getCameraByIndex", [&] { return argBoard(board); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        CDriver* driver = driverOf(board);
        // The lookup comes before the test of the output pointer, so a bad index is reported as
        // such even when camera is null too. On either refusal nothing is written to the caller's
        // handle.
        CCameraInterface* found = driver->GetCameraByIndex(index);
        if (!found)
            return trace.fail(kOutOfRange, noCameraAtIndex(index, driver->GetCameraCount()).c_str());
        if (!camera)
            return trace.fail(kOutOfRange, "Invalid camera handle pointer");
        *camera = handleOf(found);
        return kOk;
    });
}

int32_t Qgc_getCameraCount(QgcBoardHandle* board)
{
    QGC_TRACE("Qgc_getCameraCount", [&] { return argBoard(board); });
    return guarded(trace, [&]() -> int32_t {
        // The return value is a count, so the refusal's code is dropped and the caller reads 0,
        // the same as for a board with no cameras.
        if (refusedBoard(trace, board))
            return 0;
        return static_cast<int32_t>(driverOf(board)->GetCameraCount());
    });
}

namespace {

// Shared by both availability exports: key is a port or an index, as lookup takes it. The lookup
// is a plain function pointer, so a lambda passed here must capture nothing. The export's own
// trace is handed in, so a failure is recorded under that export's call.
int32_t availability(ApiTrace& trace, QgcBoardHandle* board, CCameraInterface* (*lookup)(CDriver*, uint32_t),
                     uint32_t key)
{
    return guarded(trace, [&]() -> int32_t {
        if (refusedBoard(trace, board))
            return 0;
        CCameraInterface* camera = lookup(driverOf(board), key);
        if (!camera) {
            // The code goes to the trace only; the caller gets 0, as it does for a camera that was
            // found but whose link is down.
            trace.fail(kInvalidCamera, "Invalid camera handle");
            return 0;
        }
        return camera->IsLinkConnected() ? 1 : 0;
    });
}

}  // namespace

int32_t Qgc_isCameraAvailable(QgcBoardHandle* board, uint32_t port)
{
    QGC_TRACE("Qgc_isCameraAvailable", [&] { return argPort(board, port); });
    return availability(
        trace, board, [](CDriver* d, uint32_t p) { return d->GetCameraByPort(static_cast<int32_t>(p)); }, port);
}

int32_t Qgc_isCameraAvailableAtIndex(QgcBoardHandle* board, uint32_t index)
{
    QGC_TRACE("Qgc_isCameraAvailableAtIndex", [&] { return argIndex(board, index); });
    return availability(trace, board, [](CDriver* d, uint32_t i) { return d->GetCameraByIndex(i); }, index);
}

QgcCameraInfo* Qgc_getCameraInfo(QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_getCameraInfo", [&] { return argCamera(camera); });
    // Declared outside the lambda because guarded carries only an int32_t code, which is dropped
    // here. A refused camera leaves the pointer null, and that is the caller's only sign of
    // failure.
    QgcCameraInfo* info = nullptr;
    guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedCamera(trace, camera))
            return refused;
        info = cameraOf(camera)->GetCameraInfo();
        trace.append(argCameraInfo(info));
        return kOk;
    });
    return info;
}

int32_t Qgc_updateCameraInfos(QgcCameraHandle* camera)
{
    QGC_TRACE("Qgc_updateCameraInfos", [&] { return argCamera(camera); });
    return guarded(trace, [&]() -> int32_t {
        if (unusable(camera))
            return trace.fail(kInvalidBoard, "Invalid boardHandle");
        return cameraOf(camera)->UpdateCameraInfo();
    });
}

int32_t Qgc_RegisterEventCallback(QgcBoardHandle* board, QgcEventCallback callback, void* context)
{
    QGC_TRACE("Qgc_RegisterEventCallback", [&] { return argBoard(board); });
    return guarded(trace, [&]() -> int32_t {
        if (const int32_t refused = refusedBoard(trace, board))
            return refused;
        // Callback and context go to the driver as given, a null callback included, and the
        // driver's code is the answer.
        return driverOf(board)->RegisterEventCallback(callback, context);
    });
}

}  // extern "C"
