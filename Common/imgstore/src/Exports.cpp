// Exports that do nothing; kept for older applications.
#include "imgstore.h"

extern "C" IMGSTORE_API int IoGetPictureInfo(void) { return 0; }
