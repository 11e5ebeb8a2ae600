// Typed GenICam feature access of a connected camera.
#include "PendingExport.h"

using namespace quon::genicam;
using namespace quon::genicam::api;
using namespace quon::genicam::api::pending;

extern "C" {

int32_t Qgc_getIntegerValue(QgcCameraHandle* camera, const char* name, int64_t*)
{
    QGC_PENDING("Qgc_getIntegerValue", argCamera(camera), feature(name));
}
int32_t Qgc_getFloatValue(QgcCameraHandle* camera, const char* name, double*)
{
    QGC_PENDING("Qgc_getFloatValue", argCamera(camera), feature(name));
}
int32_t Qgc_getBooleanValue(QgcCameraHandle* camera, const char* name, bool*)
{
    QGC_PENDING("Qgc_getBooleanValue", argCamera(camera), feature(name));
}
int32_t Qgc_getStringValue(QgcCameraHandle* camera, const char* name, const char**)
{
    QGC_PENDING("Qgc_getStringValue", argCamera(camera), feature(name));
}
int32_t Qgc_getEnumerationValue(QgcCameraHandle* camera, const char* name, int64_t*)
{
    QGC_PENDING("Qgc_getEnumerationValue", argCamera(camera), feature(name));
}
int32_t Qgc_getEnumerationValueAsString(QgcCameraHandle* camera, const char* name, const char**)
{
    QGC_PENDING("Qgc_getEnumerationValueAsString", argCamera(camera), feature(name));
}
int32_t Qgc_setIntegerValue(QgcCameraHandle* camera, const char* name, int64_t value)
{
    QGC_PENDING("Qgc_setIntegerValue", argCamera(camera), feature(name) + "; Value: " + std::to_string(value));
}
int32_t Qgc_setFloatValue(QgcCameraHandle* camera, const char* name, double value)
{
    QGC_PENDING("Qgc_setFloatValue", argCamera(camera), feature(name) + "; Value: " + number(value));
}
int32_t Qgc_setBooleanValue(QgcCameraHandle* camera, const char* name, uint32_t value)
{
    QGC_PENDING("Qgc_setBooleanValue", argCamera(camera), feature(name) + "; Value: " + std::to_string(value));
}
int32_t Qgc_setStringValue(QgcCameraHandle* camera, const char* name, const char* value)
{
    QGC_PENDING("Qgc_setStringValue", argCamera(camera), feature(name) + "; Value: " + text(value));
}
int32_t Qgc_setEnumerationValue(QgcCameraHandle* camera, const char* name, const char* value)
{
    QGC_PENDING("Qgc_setEnumerationValue", argCamera(camera), feature(name) + "; Value: " + text(value));
}
int32_t Qgc_executeCommand(QgcCameraHandle* camera, const char* name)
{
    QGC_PENDING("Qgc_executeCommand", argCamera(camera), feature(name));
}
int32_t Qgc_isCommandDone(QgcCameraHandle* camera, const char* name, uint32_t*)
{
    QGC_PENDING("Qgc_isCommandDone", argCamera(camera), feature(name));
}
int32_t Qgc_startAcquisition(QgcCameraHandle* camera, uint32_t) { return Qgc_executeCommand(camera, "AcquisitionStart"); }
int32_t Qgc_stopAcquisition(QgcCameraHandle* camera, uint32_t) { return Qgc_executeCommand(camera, "AcquisitionStop"); }

}  // extern "C"
