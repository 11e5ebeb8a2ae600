#pragma once
// The sequence writer's ring buffers. Each frame is copied into one and a
// writing thread reads it back, so a buffer's pages pass through the TLBs of
// two processors per fill; in huge pages a 4 MB buffer takes two entries
// instead of a thousand page walks on either side, which on a virtual
// machine (nested page tables) cost a quarter of the writer's time.
#include <cstddef>
#include <cstdint>

namespace quon::imgstore {

class WriteBuffer {
public:
    WriteBuffer() = default;
    ~WriteBuffer();
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;

    // Page-aligned room for `bytes`; false when the memory is not there.
    bool allocate(size_t bytes);
    uint8_t* data() const { return data_; }

private:
    void release();

    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;  // 0: from the heap
};

}  // namespace quon::imgstore
