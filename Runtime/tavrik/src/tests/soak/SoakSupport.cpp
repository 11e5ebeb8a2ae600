/*
 * Measures what the process holds and decides whether it has grown. Counts come from /proc,
 * /dev/shm and the runtime folder: a caller takes them before a run, and settledCounts polls
 * afterwards until describeGrowth finds nothing or time runs out. Heap growth is judged separately
 * by MemoryProbe, which compares low points early and late in a series of samples. The sanitizer
 * build switches the heap source and drops the resident and mapping checks.
 */
#include "SoakSupport.h"

#include "AddressSanitizer.h"
#include "RuntimeDir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <malloc.h>
#include <thread>
#include <unistd.h>

#if QUON_ADDRESS_SANITIZER
// The sanitizer runtime's count of live heap bytes (its quarantine left out).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quon::soak {
namespace {

// Entries of a folder whose names start with the prefix (all for an empty
// one), without "." and ".."; -1 when the folder cannot be read.
int countEntries(const std::string& dir, const std::string& prefix = {})
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (prefix.empty() || std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            ++n;
    }
    ::closedir(d);
    return n;
}

int countLines(const char* path)
{
    std::ifstream in(path);
    int n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

// Shared-memory names of this runtime folder share the part before the
// block's own name (without the leading '/').
std::string sharedMemoryPrefix()
{
    const std::string name = templates::platform::sharedMemoryName("x");
    // Drops the leading '/' and the one-character block name: "/abc-x" has 6 characters, so
    // substr(1, 4) leaves "abc-".
    return name.substr(1, name.size() - 2);
}

void append(std::string& out, const char* what, int before, int after, int slack = 0)
{
    // Growth up to and including the slack passes: from 10 with slack 64, 74 is silent and 75 is
    // reported.
    if (after <= before + slack)
        return;
    if (!out.empty())
        out += ", ";
    out += std::string(what) + " " + std::to_string(before) + " -> " + std::to_string(after);
}

}  // namespace

ResourceCounts countResources()
{
    ResourceCounts c;
    c.threads = countEntries("/proc/self/task");
    c.fds = countEntries("/proc/self/fd") - 1;  // the one that reads the folder
    c.mappings = countLines("/proc/self/maps");
    c.sharedMemory = countEntries("/dev/shm", sharedMemoryPrefix());
    c.runtimeObjects = countEntries(templates::platform::privateRuntimeDir());
    c.residentMiB = static_cast<long>(residentBytes() >> 20);
    return c;
}

// An empty result means no growth; counts that fell are not mentioned. The caller's slack applies
// to mappings alone, while resident memory has its own fixed margin.
std::string describeGrowth(const ResourceCounts& before, const ResourceCounts& after, int slack)
{
    std::string out;
    append(out, "threads", before.threads, after.threads);
    append(out, "fds", before.fds, after.fds);
    if (mappingCountJudged())
        append(out, "mappings", before.mappings, after.mappings, slack);
    if (residentMemoryJudged() && after.residentMiB > before.residentMiB + residentSlackMiB) {
        out += std::string(out.empty() ? "" : ", ") + "resident MiB " + std::to_string(before.residentMiB) + " -> " +
               std::to_string(after.residentMiB);
    }
    append(out, "shared-memory objects", before.sharedMemory, after.sharedMemory);
    append(out, "runtime-folder objects", before.runtimeObjects, after.runtimeObjects);
    return out;
}

// The heap figure is read at the time of the call, not taken from the counts passed in.
std::string describeCounts(const ResourceCounts& counts)
{
    return "fds " + std::to_string(counts.fds) + ", threads " + std::to_string(counts.threads) + ", resident " +
           std::to_string(counts.residentMiB) + " MiB, heap " + std::to_string(heapInUse() >> 10) + " KiB, mappings " +
           std::to_string(counts.mappings);
}

std::string threadNames()
{
    std::string out;
    DIR* d = ::opendir("/proc/self/task");
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this read; its name then stays empty.
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        out += (out.empty() ? "" : ", ") + name;
    }
    ::closedir(d);
    return out;
}

// Returns the last counts even when the deadline passed with growth left, so the caller must judge
// them again, with the same before and slack.
ResourceCounts settledCounts(const ResourceCounts& before, int slack, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ResourceCounts now = countResources();
    while (!describeGrowth(before, now, slack).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = countResources();
    }
    return now;
}

// AddressSanitizer keeps freed blocks in quarantine, so resident size there says little about
// leaks.
bool residentMemoryJudged()
{
#if QUON_ADDRESS_SANITIZER
    return false;
#else
    return true;
#endif
}

bool mappingCountJudged() { return residentMemoryJudged(); }

size_t heapInUse()
{
#if QUON_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    // Large blocks that malloc maps directly are not in uordblks; hblkhd adds them.
    return info.uordblks + info.hblkhd;
#endif
}

size_t residentBytes()
{
    std::ifstream in("/proc/self/statm");
    size_t pages = 0, resident = 0;
    in >> pages >> resident;
    // The second field of statm is the resident size in pages, hence the factor.
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

void MemoryProbe::start()
{
    samples_.clear();
    // Room for all samples is taken before the first reading, so storing samples later does not
    // itself raise the heap level being measured.
    samples_.reserve(kStoredSamples);
    stretch_ = 1;
    pending_ = 0;
    keep(heapInUse());
}

void MemoryProbe::sample()
{
    keep(heapInUse());
}

// Stores the lowest level of each stretch of readings, so short-lived peaks do not count as
// growth. The stretch starts at one reading and doubles whenever the store is full, which bounds
// memory however long the run.
void MemoryProbe::keep(size_t level)
{
    pendingLowest_ = pending_ == 0 ? level : std::min(pendingLowest_, level);
    if (++pending_ < stretch_)
        return;
    pending_ = 0;
    if (samples_.size() == kStoredSamples) {
        // Full: pairs become one, in place, and stretches double.
        for (size_t i = 0; i < kStoredSamples / 2; ++i)
            samples_[i] = std::min(samples_[2 * i], samples_[2 * i + 1]);
        samples_.resize(kStoredSamples / 2);
        stretch_ *= 2;
    }
    samples_.push_back(pendingLowest_);
}

size_t MemoryProbe::growth() const
{
    if (samples_.empty())
        return 0;
    // With 8 samples the lowest of the first 2 is set against the lowest of the last 2: 90 and 120
    // give 30. Below 4 samples a quarter is one sample, and a single sample gives 0. A fall also
    // gives 0, as the unsigned difference would wrap.
    const size_t quarter = std::max<size_t>(1, samples_.size() / 4);
    const size_t first = *std::min_element(samples_.begin(), samples_.begin() + quarter);
    const size_t last = *std::min_element(samples_.end() - quarter, samples_.end());
    return last > first ? last - first : 0;
}

bool longForm()
{
    const char* mode = std::getenv("QUON_SOAK");
    return mode && std::strcmp(mode, "long") == 0;
}

uint64_t amount(const char* name, uint64_t shortAmount, uint64_t longAmount)
{
    const std::string variable = std::string("QUON_SOAK_") + name;
    // For "FRAMES" the variable is QUON_SOAK_FRAMES, and it overrides both forms. Empty text
    // counts as unset. Base 0 also takes hex, so "0x10" is 16; text without a number gives 0.
    if (const char* text = std::getenv(variable.c_str()); text && *text)
        return std::strtoull(text, nullptr, 0);
    return longForm() ? longAmount : shortAmount;
}

}  // namespace quon::soak
