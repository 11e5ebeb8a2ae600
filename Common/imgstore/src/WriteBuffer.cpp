#include "WriteBuffer.h"

#include "AddressSanitizer.h"
#include "PrivateMapping.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace quon::imgstore {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// The bytes a mapped buffer takes. Rounded up to whole huge pages where that
// costs at most an eighth more (4,000,000 bytes: 4 MiB, two huge pages), so
// the whole buffer is in huge pages; otherwise its own small pages, so that a
// buffer just over a multiple of 2 MiB does not take a huge page more.
size_t mappedLength(size_t bytes, size_t page)
{
    const size_t huge = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (huge - bytes <= huge / 8)
        return huge;
    return (bytes + page - 1) / page * page;
}

// The sanitizer guards heap blocks, not mappings.
constexpr bool kFromHeap = QUON_ADDRESS_SANITIZER;

}  // namespace

WriteBuffer::~WriteBuffer()
{
    release();
}

bool WriteBuffer::allocate(size_t bytes)
{
    release();
    if (bytes == 0)
        return false;
    // Small buffers, and buffers under the sanitizer, come from the heap.
    if (kFromHeap || bytes < kHugePage) {
        void* block = nullptr;
        if (::posix_memalign(&block, 4096, bytes) != 0)
            return false;
        data_ = static_cast<uint8_t*>(block);
        return true;
    }
    // A mapping of the buffer's pages that starts on a huge-page boundary:
    // map one huge page more, then give back what lies before and after.
    const size_t length = mappedLength(bytes, size_t(::sysconf(_SC_PAGESIZE)));
    void* area = quon::templates::platform::mapPrivateMemory(length + kHugePage);
    if (!area)
        return false;
    const auto start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (const size_t head = aligned - start; head > 0)
        ::munmap(area, head);
    if (const size_t tail = kHugePage - (aligned - start); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    // Huge pages only where whole ones fit in the mapping: a huge page over
    // the last part would make its few bytes 2 MB. Only advice: without huge
    // pages the buffer works in small ones.
    ::madvise(reinterpret_cast<void*>(aligned), length / kHugePage * kHugePage, MADV_HUGEPAGE);
    data_ = reinterpret_cast<uint8_t*>(aligned);
    mapped_ = length;
    return true;
}

void WriteBuffer::release()
{
    if (!data_)
        return;
    if (mapped_)
        ::munmap(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    mapped_ = 0;
}

}  // namespace quon::imgstore
