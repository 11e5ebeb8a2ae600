#pragma once
// A buffer of 4 GiB of address space that costs no memory until it is
// touched: lengths near 2^32 reach the code under test with memory behind
// every byte they name, so a wrapped size shows as a wrong copy, not as a
// fault of the test.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quon::genicam::testing {

class HugeBuffer {
public:
    static constexpr size_t kBytes = size_t{1} << 32;

    HugeBuffer()
        : data_(mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))
    {
    }
    ~HugeBuffer()
    {
        if (ok())
            munmap(data_, kBytes);
    }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;

    bool ok() const { return data_ != MAP_FAILED; }
    uint8_t* get() const { return static_cast<uint8_t*>(data_); }

private:
    void* data_;
};

}  // namespace quon::genicam::testing
