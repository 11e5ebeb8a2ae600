// Connecting a camera and its GenICam description.
#include "PendingExport.h"

using namespace quon::genicam;
using namespace quon::genicam::api;
using namespace quon::genicam::api::pending;

extern "C" {

int32_t Qgc_connectCamera(QgcCameraHandle* camera) { QGC_PENDING("Qgc_connectCamera", argCamera(camera)); }
int32_t Qgc_connectCameraWithExternalXml(QgcCameraHandle* camera, const char* fileName)
{
    QGC_PENDING("Qgc_connectCameraWithExternalXml", argCamera(camera), "File: " + text(fileName));
}
int32_t Qgc_disconnectCamera(QgcCameraHandle* camera) { QGC_PENDING("Qgc_disconnectCamera", argCamera(camera)); }
int32_t Qgc_loadCameraXml(QgcCameraHandle* camera) { QGC_PENDING("Qgc_loadCameraXml", argCamera(camera)); }
int32_t Qgc_getGenICamXML(QgcCameraHandle* camera, char*, uint32_t*)
{
    QGC_PENDING("Qgc_getGenICamXML", argCamera(camera), std::string("Xml: "));
}
int32_t Qgc_setGenICamXML(QgcCameraHandle* camera, const char* xml, uint32_t)
{
    QGC_PENDING("Qgc_setGenICamXML", argCamera(camera), "Xml: " + text(xml));
}

}  // extern "C"
