/*
 * Holds the two installed function pointers in atomics and routes calls through them, answering
 * null or an error code while none is installed.
 */
#include "params/ParameterHooks.h"

#include <tavrik5_errors.h>

#include <atomic>

namespace quon::runtime {
namespace {

std::atomic<SlaveParameterLookup> slaveLookup{nullptr};
std::atomic<CrashDumpWriter> dumpWriter{nullptr};

}  // namespace

void installSlaveParameterLookup(SlaveParameterLookup lookup) { slaveLookup.store(lookup); }

SlaveParameterApi* slaveParameterApiOf(const Zu_Struct_s* handle)
{
    // Loaded once, so the pointer tested is the pointer called even if another is installed
    // meanwhile.
    SlaveParameterLookup lookup = slaveLookup.load();
    return handle && handle->syncApi && lookup ? lookup(handle) : nullptr;
}

void installCrashDumpWriter(CrashDumpWriter writer) { dumpWriter.store(writer); }

int32_t writeCrashDump(const char* fileName)
{
    CrashDumpWriter writer = dumpWriter.load();
    return writer ? writer(fileName) : ZU_ERR_NOT_IMPLEMENTED;
}

}  // namespace quon::runtime
