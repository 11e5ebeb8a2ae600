// A minimal hardware-abstraction library for the grabber-object tests: the
// device is any pointer; release calls are logged in order.
#include "CallLog.h"

#include <outside/quon_hal.h>

#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT QHalDevice* QHalInitDevice(int) { return nullptr; }
FAKE_EXPORT int QHalFreeDevice(QHalDevice*)
{
    logFakeCall("QHalFreeDevice");
    return 0;
}
FAKE_EXPORT int QHalReleaseFpga(QHalDevice*)
{
    logFakeCall("QHalReleaseFpga");
    return 0;
}
FAKE_EXPORT int QHalUnloadFpga(QHalDevice*)
{
    logFakeCall("QHalUnloadFpga");
    return 0;
}
FAKE_EXPORT int QHalGetBoardIndex(QHalDevice*, int) { return 3; }
FAKE_EXPORT int32_t QHalGetBoardInfoInt(QHalDevice*, const char* key)
{
    if (std::strcmp(key, QHAL_INFO_BOARD_SERIAL) == 0)
        return 6699;
    if (std::strcmp(key, QHAL_INFO_BOARD_TYPE) == 0)
        return 2915;
    return -1;
}
