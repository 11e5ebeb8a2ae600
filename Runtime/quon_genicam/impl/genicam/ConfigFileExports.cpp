// Board configuration, camera parameter and connection profile files.
#include "PendingExport.h"

using namespace quon::genicam;
using namespace quon::genicam::api;
using namespace quon::genicam::api::pending;

extern "C" {

int32_t Qgc_SaveBoardConfiguration(QgcBoardHandle* board, const char*)
{
    QGC_PENDING("Qgc_SaveBoardConfiguration", argBoard(board));
}
int32_t Qgc_LoadBoardConfiguration(QgcBoardHandle* board, const char*)
{
    QGC_PENDING("Qgc_LoadBoardConfiguration", argBoard(board));
}
int32_t Qgc_SaveCameraParameters(QgcCameraHandle* camera, const char*)
{
    QGC_PENDING("Qgc_SaveCameraParameters", argCamera(camera));
}
int32_t Qgc_LoadCameraParameters(QgcCameraHandle* camera, const char*, uint32_t)
{
    QGC_PENDING("Qgc_LoadCameraParameters", argCamera(camera));
}
int32_t Qgc_LoadConnectionProfile(Zu_Struct_s* grabber, const char*, QgcConnectionProfile** profile)
{
    if (profile)
        *profile = nullptr;
    QGC_PENDING("Qgc_LoadConnectionProfile", argGrabberPlain(grabber));
}
int32_t Qgc_UnloadConnectionProfile(QgcConnectionProfile* profile)
{
    QGC_PENDING("Qgc_UnloadConnectionProfile", argProfile(profile));
}

}  // extern "C"
