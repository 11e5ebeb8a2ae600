// libgenicam.so: the camera-control library. The camera model and the GenApi
// layer are linked in whole from their archives; the exported C functions
// that reach them arrive with the camera-control API.
#include "CameraInterface.h"
