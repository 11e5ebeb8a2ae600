#pragma once
// Blocks of DMA memory for the application's buffers: page-aligned, zero-
// filled (which commits every page, on the board's NUMA node where placement
// is on) and remembered with their size, so that a release needs only the
// address and an address that is not such a block is refused.
//
// Also remembers which block backs a memory head made by Zu_AllocMemEx, so
// that freeing the head gives back exactly that block.
//
// Thread-safe: one process-wide table under a lock.
#include <cstddef>
#include <cstdint>

struct dma_mem;

namespace quon::runtime {

// A new block of size bytes, on the node when node >= 0 and placement is on;
// null when the system gives none (a size of 0 included).
void* allocateDmaBlock(size_t size, int32_t node);
// Gives a block back; false when the address is not a block of allocateDmaBlock.
bool freeDmaBlock(void* block);

// The block that backs a head of Zu_AllocMemEx.
void rememberHeadBlock(dma_mem* head, void* block);
// The head's block, or null for other heads.
void* headBlock(dma_mem* head);
// Forgets and returns the head's block (null for other heads).
void* takeHeadBlock(dma_mem* head);

}  // namespace quon::runtime
