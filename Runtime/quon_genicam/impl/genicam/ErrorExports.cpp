// The error texts and the reserved exports.
#include <genicam.h>

#include "protocol/PacketUtils.h"

extern "C" {

const char* Qgc_getErrorDescription(int32_t code) { return quon::genicam::LookupErrorText(code); }

int32_t Qgc_callInternalFunction(void*, int32_t, void*) { return -1; }

int32_t Qgc_registerBoardEventCallback(QgcBoardHandle*, QgcEventCallback, void*) { return -2000; }

int32_t Qgc_registerCameraEventCallback(QgcCameraHandle*, void*, void*) { return -2000; }

}  // extern "C"
