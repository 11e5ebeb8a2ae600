#pragma once
// Support for the soak tests: the process's resources as /proc/self and the
// runtime folder show them, heap use, and the amount of work per run (short
// in CI, long under scripts/soak).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quon::soak {

// What a leak would leave behind, counted from the outside.
struct ResourceCounts {
    int threads = 0;         // /proc/self/task
    int fds = 0;             // /proc/self/fd
    int mappings = 0;        // /proc/self/maps lines (DMA buffers, shared blocks)
    int sharedMemory = 0;    // /dev/shm objects of this runtime folder
    int runtimeObjects = 0;  // entries of the runtime folder (locks, pipes, gates)
    long residentMiB = 0;    // touched memory: DMA blocks are written at allocation
};

ResourceCounts countResources();

// Mappings come and go with the C library's and the sanitizer's caches (a
// finished thread's stack, heap arenas): growth up to this many is not a leak.
// A leaked buffer per cycle passes it within a few cycles.
constexpr int mappingSlack = 16;
// Mappings side by side merge, so a leaked block shows in resident memory
// rather than in the count; allocator caches and stacks stay below this.
constexpr long residentSlackMiB = 8;
// False under AddressSanitizer: its quarantine keeps freed heap resident, so
// resident memory says nothing there (the plain build judges it).
bool residentMemoryJudged();
// False under AddressSanitizer as well: the sanitizer maps its own records as
// it goes and never gives them back. Every load of an instrumented library
// leaves its record of the library's globals behind, so grabbers opened and
// freed, which load and unload the design-tool runtime, add a mapping every
// few cycles, and its stack traces and the like add more. There the count
// measures the sanitizer; the plain build judges it.
bool mappingCountJudged();

// "threads 5 -> 6, fds 9 -> 10" for every count that rose (mappings: beyond
// the slack, where judged); empty when none did.
std::string describeGrowth(const ResourceCounts& before, const ResourceCounts& after, int slack = mappingSlack);

// "fds 12, threads 3, resident 41 MiB, heap 2048 KiB, mappings 180": the
// figures a soak prints before and after its cycles.
std::string describeCounts(const ResourceCounts& counts);

// "main, EventProc, dma0" — the names of the process's threads, for the
// message of a test that found one too many.
std::string threadNames();

// Counts that settle: threads that end, descriptors closed by a thread that
// is still leaving. Polls until describeGrowth is empty or the time is up,
// and returns the last counts.
ResourceCounts settledCounts(const ResourceCounts& before, int slack = mappingSlack, int timeoutMs = 2000);

// Bytes the allocator has handed out and not taken back (sanitizer builds:
// the sanitizer's count, which leaves its quarantine out).
size_t heapInUse();
// Resident set size in bytes.
size_t residentBytes();

// Heap growth over a run. Other threads' passing allocations make single
// samples jump, so a level is the lowest sample of a stretch: the growth is
// the lowest of the last quarter of the samples over the lowest of the first.
// Its own storage is fixed at start: a long run keeps each stored sample as
// the lowest of a stretch of samples, stretches doubling as they fill it.
class MemoryProbe {
public:
    static constexpr size_t kStoredSamples = 4096;

    void start();
    void sample();
    // Bytes the heap grew from the start of the run to its end.
    size_t growth() const;

private:
    void keep(size_t level);

    std::vector<size_t> samples_;
    size_t stretch_ = 1;         // samples per stored one
    size_t pending_ = 0;         // samples in the stretch being gathered
    size_t pendingLowest_ = 0;
};

// True when scripts/soak runs the long forms (QUON_SOAK=long).
bool longForm();
// The short amount in CI, the long one under scripts/soak; QUON_SOAK_<NAME>
// overrides either (for trying a size by hand).
uint64_t amount(const char* name, uint64_t shortAmount, uint64_t longAmount);

}  // namespace quon::soak
