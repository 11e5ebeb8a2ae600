// Camera memory and register access, through the master port and directly through a board port.
#include "PendingExport.h"

using namespace quon::genicam;
using namespace quon::genicam::api;
using namespace quon::genicam::api::pending;

namespace {

std::string address(uint64_t value) { return "Address: " + std::to_string(value); }

int32_t readFromCamera(QgcCameraHandle* camera, uint64_t at)
{
    QGC_PENDING("__impl_Qgc_memoryReadFromCameraWithOrWithoutTimeout", argCamera(camera), address(at));
}

}  // namespace

extern "C" {

int32_t Qgc_memoryReadFromCamera(QgcCameraHandle* camera, void*, uint64_t at, uint32_t)
{
    return readFromCamera(camera, at);
}
int32_t Qgc_memoryReadFromCameraWithTimeout(QgcCameraHandle* camera, void*, uint64_t at, uint32_t, uint32_t)
{
    return readFromCamera(camera, at);
}
int32_t Qgc_stringReadFromCamera(QgcCameraHandle* camera, char*, uint64_t at, uint32_t)
{
    return readFromCamera(camera, at);
}
int32_t Qgc_memoryWriteToCameraWithTimeout(QgcCameraHandle* camera, const void*, uint64_t at, uint32_t, uint32_t)
{
    QGC_PENDING("Qgc_memoryWriteToCameraWithTimeout", argCamera(camera), address(at));
}
int32_t Qgc_memoryWriteToCamera(QgcCameraHandle* camera, const void* buffer, uint64_t at, uint32_t length)
{
    return Qgc_memoryWriteToCameraWithTimeout(camera, buffer, at, length, 2000);
}
int32_t Qgc_registerReadFromCamera(QgcCameraHandle* camera, uint32_t*, uint64_t at)
{
    QGC_PENDING("Qgc_registerReadFromCamera", argCamera(camera), address(at));
}
int32_t Qgc_registerWriteToCamera(QgcCameraHandle* camera, uint32_t, uint64_t at)
{
    QGC_PENDING("Qgc_registerWriteToCamera", argCamera(camera), address(at));
}

int32_t Qgc_DirectRegisterRead(QgcBoardHandle* board, uint32_t, uint32_t, uint32_t*)
{
    QGC_PENDING("Qgc_DirectRegisterRead", argBoard(board));
}
int32_t Qgc_DirectRegisterRead64(QgcBoardHandle* board, uint32_t port, uint64_t at, uint32_t* value)
{
    return Qgc_DirectRegisterRead(board, port, static_cast<uint32_t>(at), value);
}
int32_t Qgc_DirectRegisterWrite(QgcBoardHandle* board, uint32_t, uint32_t, uint32_t, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWrite", argBoard(board));
}
int32_t Qgc_DirectRegisterWrite64(QgcBoardHandle* board, uint32_t, uint64_t, uint32_t, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWrite64", argBoard(board));
}
int32_t Qgc_DirectRegisterReadMem(QgcBoardHandle* board, uint32_t, uint32_t, void*, uint32_t*)
{
    QGC_PENDING("Qgc_DirectRegisterReadMem", argBoard(board));
}
int32_t Qgc_DirectRegisterReadMem64(QgcBoardHandle* board, uint32_t, uint64_t, void*, uint32_t*)
{
    QGC_PENDING("Qgc_DirectRegisterReadMem64", argBoard(board));
}
int32_t Qgc_DirectRegisterReadMemWithTimeOut(QgcBoardHandle* board, uint32_t, uint32_t, void*, uint32_t*, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterReadMemWithTimeOut", argBoard(board));
}
int32_t Qgc_DirectRegisterReadMemWithTimeOut64(QgcBoardHandle* board, uint32_t, uint64_t, void*, uint32_t*,
                                               uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterReadMemWithTimeOut64", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMem(QgcBoardHandle* board, uint32_t, uint32_t, const void*, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMem", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMem64(QgcBoardHandle* board, uint32_t, uint64_t, const void*, uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMem64", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMemWithTimeOut(QgcBoardHandle* board, uint32_t, uint32_t, const void*, uint32_t,
                                              uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMemWithTimeOut", argBoard(board));
}
int32_t Qgc_DirectRegisterWriteMemWithTimeOut64(QgcBoardHandle* board, uint32_t, uint64_t, const void*, uint32_t,
                                                uint32_t)
{
    QGC_PENDING("Qgc_DirectRegisterWriteMemWithTimeOut64", argBoard(board));
}

}  // extern "C"
