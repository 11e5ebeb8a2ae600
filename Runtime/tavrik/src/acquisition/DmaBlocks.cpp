/*
 * Obtains zero-filled blocks and keeps each one's size and origin under its address, so that the
 * release can pick the matching call. A second map links a memory head to its block. The maps are
 * independent: taking a head's entry frees nothing and freeing a block leaves its head entry, so
 * giving back a head's memory takes both calls. The mutex guards the maps alone; memory is
 * obtained, filled and released outside it.
 */
#include "acquisition/DmaBlocks.h"

#include "hap/NumaSupport.h"
#include "PrivateMapping.h"

#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>

namespace quon::runtime {

namespace {

struct Block {
    size_t size;
    bool onNode;  // from the NUMA library: freed there
};

struct BlockTable {
    std::mutex mutex;
    std::unordered_map<void*, Block> blocks;
    std::unordered_map<dma_mem*, void*> headBlocks;
};

BlockTable& table()
{
    // Never destroyed: blocks may be given back late in the process's exit.
    static BlockTable* instance = new BlockTable;
    return *instance;
}

}  // namespace

void* allocateDmaBlock(size_t size, int32_t node)
{
    if (size == 0)
        return nullptr;
    const hap::NumaPlacement& numa = hap::numaPlacement();
    void* block = nullptr;
    bool onNode = false;
    if (numa.state == 1 && numa.allocateOnNode && node >= 0) {
        block = numa.allocateOnNode(size, node);
        onNode = block != nullptr;
    }
    // Also reached when the NUMA library returns null; onNode is then still false, so the block is
    // later released with munmap.
    if (!block) {
        block = quon::templates::platform::mapPrivateMemory(size);
        if (!block)
            return nullptr;
    }
    // Touch every page now, so that the pages are placed at allocation and
    // not during the first transfer.
    std::memset(block, 0, size);
    BlockTable& t = table();
    std::lock_guard lock(t.mutex);
    t.blocks[block] = Block{size, onNode};
    return block;
}

bool freeDmaBlock(void* block)
{
    Block found{};
    {
        BlockTable& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.blocks.find(block);
        if (it == t.blocks.end())
            return false;
        found = it->second;
        // Erased before the memory goes back: a released address may be handed out again at once,
        // and a later erase would remove the new block's entry.
        t.blocks.erase(it);
    }
    if (found.onNode)
        hap::numaPlacement().freeOnNode(block, found.size);
    else
        ::munmap(block, found.size);
    return true;
}

void rememberHeadBlock(dma_mem* head, void* block)
{
    BlockTable& t = table();
    std::lock_guard lock(t.mutex);
    t.headBlocks[head] = block;
}

void* headBlock(dma_mem* head)
{
    BlockTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.headBlocks.find(head);
    return it == t.headBlocks.end() ? nullptr : it->second;
}

void* takeHeadBlock(dma_mem* head)
{
    BlockTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.headBlocks.find(head);
    if (it == t.headBlocks.end())
        return nullptr;
    void* block = it->second;
    t.headBlocks.erase(it);
    return block;
}

}  // namespace quon::runtime
