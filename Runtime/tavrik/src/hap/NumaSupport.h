#pragma once
// NUMA placement of DMA buffers: decided once per process (at the first
// grabber opening that gets here) from the setting "ZU::EnableNUMASupport"
// and the system's NUMA library (libnuma.so.1, loaded by name); afterwards
// every new grabber gets the node its board is attached to.
//
// Thread guarantees: the decision runs under a process-wide lock; the state
// is read-only afterwards and may be read from any thread.
#include "hap/HapRecords.h"

#include <tavrik5_handle.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quon::runtime::hap {

struct NumaPlacement {
    int32_t state = -1;  // -1 undecided, 0 no placement, 1 placement available
    void* library = nullptr;
    void* (*allocateOnNode)(size_t size, int node) = nullptr;  // required
    void (*freeOnNode)(void* start, size_t size) = nullptr;    // required
    // Optional: the processors of a node (pinning of callback threads).
    int (*nodeToCpus)(int node, void* mask) = nullptr;
    uint32_t pageSize = 0;
    uint32_t highestNode = 0;
};

// The process's NUMA state (undecided until the first setupNumaSupport).
const NumaPlacement& numaPlacement();

// Decides the process's NUMA state when still undecided, then sets the
// record's numaNode from the board's "board/nodenumber" when placement is on.
void setupNumaSupport(Zu_Struct_s* record, const TraceContext& traceContext);

// The NUMA library loaded by the decision; tests point it elsewhere before
// the first decision of their process.
void setNumaLibraryName(const std::string& name);

}  // namespace quon::runtime::hap
