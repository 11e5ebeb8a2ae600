/*
 * Backs a test buffer with memory whose end is guarded, and tells afterwards what was written into
 * it. The constructor chooses the backing at compile time, a heap block under AddressSanitizer and
 * otherwise an anonymous mapping with a blocked last page, then fills the data with kFill. The
 * queries rely on that fill and look no further than size_. The destructor tells the two backings
 * apart by mapping_, which stays null for a heap block, and a move empties its source so that the
 * memory is released once.
 */
#include "CallerBlock.h"

#include "AddressSanitizer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quon::testing {

// Places the data so that its last byte is directly followed by guarded memory. With pages of 4096
// bytes, size 5 gives one data page and one guard page, and data_ starts at offset 4091 of the
// mapping. The start is therefore not aligned for most sizes, and only an overrun at the end
// faults, since the bytes before data_ in the same page stay accessible.
CallerBlock::CallerBlock(size_t size) : size_(size)
{
#if QUON_ADDRESS_SANITIZER
    // malloc(0) too gives a block the sanitizer guards: no byte of it may be touched.
    data_ = std::malloc(size);
    // Throwing here leaves the constructor unfinished, so the destructor does not run and nothing
    // has to be released.
    if (!data_)
        throw std::bad_alloc();
#else
    // The page size is asked at run time because it differs between systems, and both the mapping
    // and the guard must cover whole pages.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 1 to 4096 bytes need one page of 4096, 4097 bytes need two, and
    // size 0 needs none.
    const size_t pages = (size + page - 1) / page;
    // The extra page is the guard. For size 0 it is the whole mapping, so data_ is a non-null
    // pointer at which no byte may be read or written.
    mappingSize_ = (pages + 1) * page;
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null. The throw keeps that value away
    // from the destructor, which would take it for a real mapping.
    if (mapping_ == MAP_FAILED)
        throw std::bad_alloc();
    // The guard is the last page of the mapping, and counting back from it by size puts the end of
    // the data exactly on the page border.
    char* guard = static_cast<char*>(mapping_) + pages * page;
    mprotect(guard, page, PROT_NONE);
    data_ = guard - size;
#endif
    // Has to come before an export sees the block, since untouched() compares against this fill.
    // With size 0 nothing is written, so the guard page is not hit.
    std::memset(data_, kFill, size);
}

// Takes the length from the view and not from a terminating zero, so zeros inside the bytes are
// copied too: a view of 9 bytes with a zero at index 4 gives a block of 9 bytes.
CallerBlock CallerBlock::holding(std::string_view bytes)
{
    CallerBlock block(bytes.size());
    std::memcpy(block.data_, bytes.data(), bytes.size());
    // Copying is deleted, so the block leaves by move or is built in place at the caller. Either
    // way the data keeps its address and its position before the guard.
    return block;
}

// Takes over the memory without moving any byte, so pointers obtained from the source earlier
// still point at the data. The source is left with null pointers and size 0, and its destructor
// then ends in free(nullptr), which does nothing.
CallerBlock::CallerBlock(CallerBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)), mappingSize_(std::exchange(other.mappingSize_, 0))
{
}

// An unmapping needs the start and the full length of the mapping, guard page included. data_
// usually lies somewhere inside the first page and could not be used for it.
CallerBlock::~CallerBlock()
{
    if (mapping_)
        munmap(mapping_, mappingSize_);
    else
        std::free(data_);
}

// Stops at the first byte that differs from the fill. A block of size 0 counts as untouched, and
// so does one in which only bytes of the value 0xA5 were written, so callers that expect data must
// allow for both.
bool CallerBlock::untouched() const
{
    for (size_t i = 0; i < size_; ++i)
        if (bytes()[i] != kFill)
            return false;
    return true;
}

// The fill is not zero, so in a block made by size alone a zero found here was written after
// construction. The search ends at size_ and gives false for an empty block.
bool CallerBlock::hasZero() const { return std::memchr(data_, 0, size_) != nullptr; }

// The search for the zero is bounded by size_, so a text without an end does not lead into the
// guard. A block of 8 bytes that starts with "ab" and a zero gives "ab"; without any zero it gives
// all 8 bytes.
std::string CallerBlock::text() const
{
    const void* zero = std::memchr(data_, 0, size_);
    return std::string(chars(), zero ? static_cast<const char*>(zero) - chars() : size_);
}

}  // namespace quon::testing
