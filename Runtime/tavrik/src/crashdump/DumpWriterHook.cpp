// Hands the crash dump to the runtime parameter ZU_CREATE_DUMP. Compiled into
// libtavrik5 itself rather than an archive, so the hook is always linked.
// Loading stores one function pointer (into a constant-initialised atomic);
// nothing else runs.
#include "crashdump/CrashDump.h"
#include "params/ParameterHooks.h"

namespace {

const bool dumpWriterInstalled = [] {
    quon::runtime::installCrashDumpWriter(&quon::runtime::provokeSelfDump);
    return true;
}();

}  // namespace
