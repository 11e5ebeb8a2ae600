#pragma once
// Places where the parameter functions meet features that are built
// elsewhere and installed at start-up.
//
// Board sharing: the parameter traffic of a slave's handle goes to its master.
// slaveParameterApiOf names the one place where the parameter functions ask
// whether a handle is a slave; board sharing installs the lookup.
//
// Crash dump: ZU_CREATE_DUMP writes a dump of the process to a file; the
// crash-dump code installs the writer.
//
// Thread guarantees: install before grabbers are opened; the lookups are
// atomic loads.
#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {

// What a slave's handle forwards to its master; each returns the runtime's code.
class SlaveParameterApi {
public:
    virtual int32_t getParam(int32_t id, void* value, int32_t type, uint32_t dmaIndex) = 0;
    virtual int32_t setParam(int32_t id, const void* value, int32_t type, uint32_t dmaIndex) = 0;
    // The type is looked up in the slave's own parameter information.
    virtual int32_t getParameter(int32_t id, void* value, uint32_t dmaIndex) = 0;
    virtual int32_t setParameter(int32_t id, const void* value, uint32_t dmaIndex) = 0;
    // Returns a text of type 22 that getParam handed out.
    virtual int32_t freeParameterString(char* text, int32_t type) = 0;

protected:
    // Never owned through this view; a per-thread forwarder with nothing to
    // destroy is used by threads until the process's very end.
    ~SlaveParameterApi() = default;
};

using SlaveParameterLookup = SlaveParameterApi* (*)(const Zu_Struct_s* handle);
void installSlaveParameterLookup(SlaveParameterLookup lookup);
// The handle's master forwarder when it is a slave's handle, else null.
SlaveParameterApi* slaveParameterApiOf(const Zu_Struct_s* handle);

// Writes a dump of the process into the named file; 0 or a negative code.
using CrashDumpWriter = int32_t (*)(const char* fileName);
void installCrashDumpWriter(CrashDumpWriter writer);
// -2130 while no writer is installed.
int32_t writeCrashDump(const char* fileName);

}  // namespace quon::runtime
