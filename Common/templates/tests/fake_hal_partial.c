/* A quon_hal library that lacks some entries, for the binding tests: it has
 * the sentinel QHalInitDevice, names its flash read only QHalTs4ReadSPI, and
 * has neither QHalGetLEDs nor the unchecked QHalRegisterRead. Built with
 * FAKE_SLOW_LOAD it takes a while to load, so that first calls pile up; with
 * FAKE_OWN_READ_FIRMWARE it has QHalReadFirmware as well. */
#include "outside/quon_hal.h"

#include <string.h>
#include <time.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

#ifdef FAKE_SLOW_LOAD
__attribute__((constructor)) static void slowLoad(void)
{
    struct timespec pause = {0, 150 * 1000 * 1000};
    nanosleep(&pause, NULL);
}
#endif

static int fakeDevice;

#ifndef FAKE_WITHOUT_SENTINEL
FAKE_EXPORT QHalDevice* QHalInitDevice(int boardIndex)
{
    return boardIndex == 0 ? (QHalDevice*)&fakeDevice : NULL;
}
#endif

FAKE_EXPORT QHalDevice* QHalGetDevice(int boardIndex)
{
    return boardIndex == 0 ? (QHalDevice*)&fakeDevice : NULL;
}

FAKE_EXPORT int QHalPutDevice(QHalDevice* device) { return device == (QHalDevice*)&fakeDevice ? 0 : -6; }

/* Marks the buffer so the caller can tell which entry ran. */
FAKE_EXPORT int QHalTs4ReadSPI(QHalDevice* device, uint32_t offset, void* buffer, size_t size)
{
    (void)device;
    memset(buffer, 0x5A, size);
    return (int)offset + 4000;
}

#ifdef FAKE_OWN_READ_FIRMWARE
FAKE_EXPORT int QHalReadFirmware(QHalDevice* device, uint32_t offset, void* buffer, size_t size)
{
    (void)device;
    memset(buffer, 0xA5, size);
    return (int)offset + 5000;
}
#endif

FAKE_EXPORT int32_t QHalGetBoardInfoInt(QHalDevice* device, const char* key)
{
    (void)device;
    return strcmp(key, "board/type") == 0 ? 2915 : -1;
}
