/*
 * Decides once per process whether DMA buffers can be placed on a chosen NUMA node, then gives
 * each grabber the node of its board. The decision loads the NUMA library by name, resolves its
 * functions and stores them in a process-wide placement record guarded by a mutex. Failures are
 * logged and lead to running without placement; they are not passed to the caller. A library name
 * set by setNumaLibraryName has an effect only before that decision.
 */
#include "hap/NumaSupport.h"
#include "HalCalls.h"

#include "LibraryEnd.h"
#include "Logging.h"
#include "TweakProperties.h"

#include <outside/quon_hal.h>

#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quon::runtime::hap {

namespace {

// The mutex covers the decision and the library name. numaPlacement hands out the placement
// without locking, which relies on it no longer changing once decided.
struct NumaProcessState {
    std::mutex mutex;
    NumaPlacement placement;
    std::string libraryName = "libnuma.so.1";
};

NumaProcessState& processState()
{
    // Never destroyed: buffer frees may come late in the process's exit.
    static NumaProcessState* state = new NumaProcessState;
    return *state;
}

template <typename F>
F lookup(void* library, const char* name)
{
    return reinterpret_cast<F>(::dlsym(library, name));
}

std::string dlErrorText()
{
    // dlerror clears the pending error as it returns it, so the text is fetched once and kept.
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

// The one-time decision; returns the new state.
int32_t decide(NumaProcessState& process, const TraceContext& context)
{
    NumaPlacement& numa = process.placement;
    bool enabled = false;
    try {
        // A setting that cannot be read leaves enabled at false, the same as one switched off.
        enabled = templates::platform::readTweakBool("ZU::EnableNUMASupport");
    } catch (...) {
    }
    if (!enabled)
        return 0;
    writeStepRecord(tools::logging::LevelInfo, context, "Checking for NUMA support");

    const unsigned processors = std::thread::hardware_concurrency();
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Filled in before the library is tried, so a page size may be present while state is 0; state
    // alone tells whether placement can be used.
    numa.pageSize = pageSize > 0 ? static_cast<uint32_t>(pageSize) : 0;

    void* library = templates::platform::openLibraryUnlessEnded(process.libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        writeStepRecord(tools::logging::LevelError, context,
                        "Loading " + process.libraryName + " failed with error " + dlErrorText());
        return 0;
    }
    auto available = lookup<int (*)()>(library, "numa_available");
    auto maxNode = lookup<int (*)()>(library, "numa_max_node");
    // The tests run from left to right: numa_max_node is called only after numa_available has
    // answered without a negative value. A missing function or a refusal gives -1 and ends in the
    // branch below.
    const int highest = available && maxNode && available() >= 0 ? maxNode() : -1;
    if (highest < 0) {
        writeStepRecord(tools::logging::LevelError, context,
                        "Getting highest NUMA node number failed with error " + std::to_string(highest));
        ::dlclose(library);
        return 0;
    }
    // Nodes count from 0, so a highest node of 0 means a single node and nothing to choose
    // between.
    if (highest == 0) {
        writeSourceRecord(tools::logging::LevelTrace, __FILE_NAME__, __LINE__, context,
                          "Non-NUMA system with " + std::to_string(processors) + " processors");
        ::dlclose(library);
        return 0;
    }
    numa.allocateOnNode = lookup<void* (*)(size_t, int)>(library, "numa_alloc_onnode");
    numa.freeOnNode = lookup<void (*)(void*, size_t)>(library, "numa_free");
    // Both are required together, since memory from numa_alloc_onnode has to go back through
    // numa_free.
    if (!numa.allocateOnNode || !numa.freeOnNode) {
        writeStepRecord(tools::logging::LevelError, context,
                        "numa_alloc_onnode not found in " + process.libraryName + "; error " + dlErrorText());
        // Reset before the library is closed, so the shared placement keeps no pointers into
        // unloaded code.
        numa.allocateOnNode = nullptr;
        numa.freeOnNode = nullptr;
        ::dlclose(library);
        return 0;
    }
    numa.nodeToCpus = lookup<int (*)(int, void*)>(library, "numa_node_to_cpus");
    // The handle is kept and the library stays open, because the stored function pointers lead
    // into it.
    numa.library = library;
    numa.highestNode = static_cast<uint32_t>(highest);
    writeStepRecord(tools::logging::LevelInfo, context,
                    "NUMA system with " + std::to_string(processors) + " processors on " +
                        std::to_string(numa.highestNode + 1) + " nodes; page size " + std::to_string(numa.pageSize) +
                        ", support for: groups " + (numa.nodeToCpus ? "yes" : "no") + ", dumping no");
    return 1;
}

}  // namespace

const NumaPlacement& numaPlacement() { return processState().placement; }

void setNumaLibraryName(const std::string& name)
{
    NumaProcessState& process = processState();
    std::lock_guard lock(process.mutex);
    process.libraryName = name;
}

void setupNumaSupport(Zu_Struct_s* record, const TraceContext& traceContext)
{
    NumaProcessState& process = processState();
    int32_t state;
    {
        std::lock_guard lock(process.mutex);
        // Only -1 triggers the decision. A result of 0 is as final as 1, so a failed load is not
        // tried again for the next grabber, and threads opening at the same time wait here for the
        // one result.
        if (process.placement.state < 0)
            process.placement.state = decide(process, traceContext);
        state = process.placement.state;
    }
    if (state != 1 || !record)
        return;
    const templates::platform::HalResult<int32_t> read =
        templates::hal::boardInfoInt(record->device, QHAL_INFO_BOARD_NODENUMBER);
    // Only the last branch below writes numaNode; the others log and leave the field as it was.
    const int32_t node = read.ok() ? read.value() : read.refusal().code;
    if (!read.ok()) {
        writeStepRecord(tools::logging::LevelError, traceContext,
                        "Failed to get node number for device; " + read.refusal().text() + "; using node 0");
    } else if (node < 0) {
        // The sign is tested before the cast below, where -1 would turn into 4294967295. With
        // highestNode 1, nodes 0 and 1 are accepted and 2 is refused.
        writeStepRecord(tools::logging::LevelError, traceContext,
                        "Failed to get node number for device; error " + std::to_string(node) + "; using node 0");
    } else if (static_cast<uint32_t>(node) > process.placement.highestNode) {
        writeStepRecord(tools::logging::LevelWarning, traceContext,
                        "Requested node " + std::to_string(node) + " is not available in system; using node 0");
    } else {
        record->numaNode = node;
        writeStepRecord(tools::logging::LevelInfo, traceContext, "Using node " + std::to_string(node));
    }
}

}  // namespace quon::runtime::hap
