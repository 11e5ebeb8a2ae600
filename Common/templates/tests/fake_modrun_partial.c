/* A modrun library that lacks some entries, for the binding tests: it has
 * the sentinel HapLoadHapFileWithType and HapGetId, but neither
 * HapGetRuntimeVersion, HapSupportsOs nor the unchecked HapGetRegisterByName. */
#include "outside/modrun.h"

#include <stddef.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

static int fakeDesign;

FAKE_EXPORT HapDesign* HapLoadHapFileWithType(const char* path, int boardType, int flags)
{
    (void)boardType;
    (void)flags;
    return path ? (HapDesign*)&fakeDesign : NULL;
}

FAKE_EXPORT const char* HapGetId(HapDesign* design)
{
    return design == (HapDesign*)&fakeDesign ? "fake-design-id" : NULL;
}
