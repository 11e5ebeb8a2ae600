// Board and camera properties, power switching and link connection.
#include "PendingExport.h"

using namespace quon::genicam;
using namespace quon::genicam::api;
using namespace quon::genicam::api::pending;

extern "C" {

int32_t Qgc_getBoardPropertyWithType(QgcBoardHandle* board, const char* name, void*, int32_t, void*)
{
    QGC_PENDING("Qgc_getBoardPropertyWithType", argBoard(board), "Property: " + text(name));
}
int32_t Qgc_setBoardPropertyWithType(QgcBoardHandle* board, const char* name, void*, int32_t, void*)
{
    QGC_PENDING("Qgc_setBoardPropertyWithType", argBoard(board), "Property: " + text(name));
}
int32_t Qgc_getCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void*, int32_t*, void*)
{
    QGC_PENDING("Qgc_getCameraPropertyWithType", argCamera(camera), "Property: " + text(name));
}
int32_t Qgc_setCameraPropertyWithType(QgcCameraHandle* camera, const char* name, void*, int32_t, void*)
{
    QGC_PENDING("Qgc_setCameraPropertyWithType", argCamera(camera), "Property: " + text(name));
}
int32_t Qgc_powerSwitch(QgcBoardHandle* board, uint32_t mask) { QGC_PENDING("Qgc_powerSwitch", argMask(mask, board)); }
int32_t Qgc_powerSwitchExt(QgcBoardHandle* board, uint32_t mask, uint32_t command)
{
    QGC_PENDING("Qgc_powerSwitchExt", argMask(mask, board), "Command: " + std::to_string(command));
}
int32_t Qgc_LinkConnect(QgcBoardHandle* board, QgcCameraHandle*) { QGC_PENDING("Qgc_LinkConnect", argBoard(board)); }
int32_t Qgc_LinkDisconnect(QgcCameraHandle* camera) { QGC_PENDING("Qgc_LinkDisconnect", argCamera(camera)); }
int32_t Qgc_CxpConnect(QgcBoardHandle* board, QgcCameraHandle*) { QGC_PENDING("Qgc_CxpConnect", argBoard(board)); }
int32_t Qgc_CxpDisconnect(QgcCameraHandle* camera) { QGC_PENDING("Qgc_CxpDisconnect", argCamera(camera)); }

}  // extern "C"
