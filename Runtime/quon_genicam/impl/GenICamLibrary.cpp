// libgenicam.so: the camera-control library. Its exported functions live in
// genicam/; the camera model and the GenApi layer are linked in whole from
// their archives.
#include "CameraInterface.h"
