// A minimal hardware-applet runtime for the grabber-object tests.
#include "CallLog.h"

#include <outside/modrun.h>

extern "C" __attribute__((visibility("default"))) int HapUnloadHapFile(HapDesign*)
{
    logFakeCall("HapUnloadHapFile");
    return 0;
}
