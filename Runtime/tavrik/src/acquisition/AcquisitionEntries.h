#pragma once
// Signatures of the applet entries that acquisition, picture waits, buffer
// status and DMA memory call (bound into the handle record's entry slots).
#include <tavrik5_handle.h>

#include <cstddef>
#include <cstdint>

struct dma_mem;

namespace quon::runtime {

using ZuAcquireExEntry = int32_t (*)(Zu_Struct_s*, uint32_t dma, int32_t frames, int32_t flags, dma_mem*);
using ZuStopAcquireExEntry = int32_t (*)(Zu_Struct_s*, uint32_t dma, dma_mem*, int32_t flags);
using ZuGetLastPicNumberBlockingExEntry = int32_t (*)(Zu_Struct_s*, int32_t picture, uint32_t dma, int32_t timeout,
                                                      dma_mem*);
using ZuGetStatusExEntry = int32_t (*)(Zu_Struct_s*, int32_t selector, int32_t value, uint32_t dma, dma_mem*);
using ZuAllocMemHeadEntry = dma_mem* (*)(Zu_Struct_s*, size_t size, int32_t buffers);
using ZuAddMemEntry = int32_t (*)(Zu_Struct_s*, void* address, size_t size, int32_t index, dma_mem*);
using ZuDelMemEntry = int32_t (*)(Zu_Struct_s*, dma_mem*, int32_t index);
using ZuFreeMemHeadEntry = int32_t (*)(Zu_Struct_s*, dma_mem*);

}  // namespace quon::runtime
