#pragma once
// The board and design handles of every applet object with an open lower
// handle, so that Info answers for the grabber it is asked about and never
// hands out the design of a grabber that is gone.
#include <tavrik5_handle.h>

namespace zarnex {

class ZuOmWrapper;

struct GrabberHandles {
    QHalDevice* board = nullptr;
    HapDesign* design = nullptr;
};

void rememberGrabber(const ZuOmWrapper* wrapper, QHalDevice* board, HapDesign* design);
void forgetGrabber(const ZuOmWrapper* wrapper);
// The handles of the object when it is open; with a null object, those of the
// most recently opened object still open. Nulls otherwise.
GrabberHandles grabberHandles(const void* wrapper);

}  // namespace zarnex
