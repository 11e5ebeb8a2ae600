/* A quon_hw library with only its register entries, for the binding tests.
 * It counts the calls that reach it, so a test can tell that a refused call
 * never got here. */
#include "outside/quon_hw.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

static int calls;
static uint64_t registers[16];

FAKE_EXPORT int QuonRegisterWrite(QHalDevice* device, int address, uint64_t value)
{
    (void)device;
    ++calls;
    if (address < 0 || address >= 16)
        return -2070;
    registers[address] = value;
    return 0;
}

FAKE_EXPORT int QuonRegisterRead(QHalDevice* device, int address, uint64_t* value)
{
    (void)device;
    ++calls;
    if (address < 0 || address >= 16)
        return -2070;
    *value = registers[address];
    return 0;
}

/* Not an entry of quon_hw: lets the test read the count. */
FAKE_EXPORT int fakeQuonHwCallCount(void) { return calls; }
