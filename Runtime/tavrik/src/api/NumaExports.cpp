// NUMA buffer exports: DMA blocks placed on the board's node, and pinning the
// calling thread to the processors the board's driver names.
#include "acquisition/DmaBlocks.h"
#include "api/ExportFrame.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"
#include "core/ZuControl.h"
#include "hap/NumaSupport.h"

#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <string>

using namespace quon::runtime;

namespace {

// Hands out DMA blocks, takes them back, and pins the calling thread to processors read from the
// board. The placement from hap::numaPlacement() steers both sides: unless its state is 1, blocks
// are made without a node and pinning returns success without doing anything. Blocks come from
// allocateDmaBlock and go back through freeDmaBlock, which recognises them by address.
// Zu_AllocMemEx cuts its buffers from such a block, so a block has to outlive the head that uses
// it.
bool hasGrabber(const Zu_Struct_s* handle) { return ZuControl::fromHandle(handle) != nullptr; }

std::string hex64(uint64_t value)
{
    // The longest text needs 19 characters: the prefix 0x, 16 hex digits and the closing zero.
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

}  // namespace

extern "C" {

TAVRIK5_API void* Zu_NumaAllocDmaBuffer(Zu_Struct_s* handle, size_t size)
{
    return exportBoundary(handle, "Zu_NumaAllocDmaBuffer", [&]() -> void* {
        ExportFrame frame(handle, "Zu_NumaAllocDmaBuffer", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("size", uint64_t{size}); },
                          Nesting::None);
        if (!hasGrabber(handle)) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to allocate dma buffer: Framegrabber is not initialized");
            return nullptr;
        }
        const hap::NumaPlacement& numa = hap::numaPlacement();
        // Both conditions are needed: with state 1 but allocateOnNode off, the block is still made
        // without a node, which the -1 below stands for.
        const bool onNode = numa.state == 1 && numa.allocateOnNode;
        writeRecord(frame.logger(), quon::tools::logging::LevelTrace,
                    onNode ? "Using VirtualAllocExNuma" : "Non-NUMA, using VirtualAllocEx");
        void* block = allocateDmaBlock(size, onNode ? handle->numaNode : -1);
        if (!block) {
            // The temporary string lives until the end of this full expression, so its c_str()
            // stays valid during the call.
            frame.fail(ZU_ERR_NOT_ENOUGH_MEMORY,
                       ("Failed to use virtual allocation: Could not allocate " + std::to_string(size) + " bytes")
                           .c_str());
            return nullptr;
        }
        recordLastError(handle, 0);
        return block;
    });
}

// A block that is not one of ours is refused instead of reported as freed.
TAVRIK5_API int32_t Zu_NumaFreeDmaBuffer(Zu_Struct_s* handle, void* buffer)
{
    return exportBoundary(handle, "Zu_NumaFreeDmaBuffer", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_NumaFreeDmaBuffer", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("buffer", buffer); }, Nesting::None);
        // Null succeeds with nothing to do, as with free(). Both successes leave the last error as
        // it was.
        if (!buffer || freeDmaBlock(buffer))
            return 0;
        return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to free dma buffer: Virtual free failed");
    });
}

// Failures give a negative code (not the system's positive error number,
// which would read as success).
TAVRIK5_API int32_t Zu_NumaPinThread(Zu_Struct_s* handle)
{
    // Tested before the boundary and the frame, so in this case nothing is traced or recorded and
    // even a null handle gets 0.
    if (hap::numaPlacement().state != 1)
        return 0;
    return exportBoundary(handle, "Zu_NumaPinThread", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_NumaPinThread", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle); });
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to set thread affinity: Framegrabber not initialized");
        // Collects the three reads so that one check of refused() covers them all; none of the
        // values may be used before it.
        quon::templates::hal::BoardInfoReads reads(handle->device);
        // Stays signed because a negative value is an error code, tested further down.
        const int group = reads.integer("driver/groupaffinity");
        const auto low = static_cast<uint32_t>(reads.integer("driver/affinitylow"));
        const auto high = static_cast<uint32_t>(reads.integer("driver/affinityhigh"));
        if (reads.refused())
            return frame.fail(halRefusalCode(reads.refusal(), handle->device),
                              "Failed to set thread affinity: the board's affinity could not be read");
        // The negative value itself becomes the result: a group of -5 is recorded, logged and
        // returned as -5.
        if (group < 0) {
            recordLastError(handle, group);
            frame.logFailure(group, "Failed to get group affinity for device: ");
            frame.report(group);
            return group;
        }
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. A high word of 1 and a low word of 5 give 0x100000005.
        const uint64_t mask = (uint64_t{high} << 32) | low;

        cpu_set_t cpus;
        // A cpu_set_t on the stack starts with arbitrary content, so stray processors could
        // otherwise be in the set.
        CPU_ZERO(&cpus);
        for (int bit = 0; bit < 32; ++bit)
            if (low & (1u << bit))
                CPU_SET(static_cast<size_t>(group) * 64 + bit, &cpus);
        // Affects the calling thread alone. The error number is the return value; errno is not
        // used.
        const int error = pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
        if (error != 0) {
            // EPERM is told apart as a lack of rights; every other error number becomes
            // ZU_ERR_INVALID_PARAMETER.
            const int32_t code = error == EPERM ? ZU_ERR_ACCESS_DENIED : ZU_ERR_INVALID_PARAMETER;
            recordLastError(handle, code);
            frame.logFailure(code, "Setting thread group affinity failed: ");
            frame.report(code);
            return code;
        }
        writeRecord(frame.logger(), quon::tools::logging::LevelTrace,
                    "Set thread affinity to " + std::to_string(static_cast<uint32_t>(group)) + ":" + hex64(mask));
        return frame.finish(0, "Failed to set thread affinity: ");
    });
}

}  // extern "C"
