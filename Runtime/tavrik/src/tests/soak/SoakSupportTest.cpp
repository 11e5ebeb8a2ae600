// The soak tests' leak counters must see each kind of leak they are there
// for, and must come back to the start once the leak is undone.
#include "RuntimeDir.h"
#include "SoakSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quon::soak;

namespace {

struct Leak {
    const char* name;
    const char* expected;  // the words describeGrowth must use
    std::function<std::function<void()>()> make;  // makes the leak, returns its undoing
};

const Leak leaks[] = {
    {"thread", "threads",
     [] {
         auto stop = std::make_shared<std::atomic<bool>>(false);
         auto t = std::make_shared<std::thread>([stop] {
             while (!*stop)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
         });
         return [stop, t] {
             *stop = true;
             t->join();
         };
     }},
    {"fd", "fds",
     [] {
         const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
         return [fd] { ::close(fd); };
     }},
    {"mapping", "mappings",
     [] {
         // Shared anonymous mappings stay separate (private ones side by side merge).
         auto kept = std::make_shared<std::vector<void*>>();
         for (int i = 0; i < 2 * mappingSlack; ++i)
             kept->push_back(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
         return [kept] {
             for (void* p : *kept)
                 ::munmap(p, 4096);
         };
     }},
    {"touched block", "resident MiB",
     [] {
         // Blocks side by side: one mapping in the count, but resident memory grows.
         constexpr size_t size = (residentSlackMiB + 8) << 20;
         auto* block = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
         std::memset(block, 1, size);
         return [block] { ::munmap(block, size); };
     }},
    {"shared memory", "shared-memory objects",
     [] {
         const std::string name = quon::templates::platform::sharedMemoryName("soak-probe");
         const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         ::close(fd);
         return [name] { ::shm_unlink(name.c_str()); };
     }},
    {"runtime-folder object", "runtime-folder objects",
     [] {
         const std::string path = quon::templates::platform::privateRuntimeDir() + "/soak-probe.lock";
         ::close(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
         return [path] { ::unlink(path.c_str()); };
     }},
};

TEST(SoakSupport, EachLeakIsSeenAndItsUndoingToo)
{
    for (const Leak& leak : leaks) {
        SCOPED_TRACE(leak.name);
        if ((std::string(leak.expected) == "resident MiB" && !residentMemoryJudged()) ||
            (std::string(leak.expected) == "mappings" && !mappingCountJudged()))
            continue;
        // Once before counting: the C library keeps a finished thread's stack
        // and its heap arena for the next one, as it would in a soak run.
        leak.make()();
        const ResourceCounts before = countResources();
        auto undo = leak.make();
        const std::string growth = describeGrowth(before, countResources());
        EXPECT_NE(growth.find(leak.expected), std::string::npos) << growth;
        undo();
        EXPECT_EQ(describeGrowth(before, settledCounts(before)), "");
    }
}

TEST(SoakSupport, CountsAreStableWithoutLeaks)
{
    const ResourceCounts before = countResources();
    for (int i = 0; i < 100; ++i)
        countResources();
    EXPECT_EQ(describeGrowth(before, countResources()), "");
}

TEST(SoakSupport, MemoryProbeSeesHeapThatIsKept)
{
    MemoryProbe probe;
    probe.start();
    std::vector<std::unique_ptr<char[]>> kept;
    for (int i = 0; i < 64; ++i) {
        kept.emplace_back(new char[64 * 1024]);
        kept.back()[0] = 1;
        probe.sample();
    }
    EXPECT_GE(probe.growth(), 3u << 20);  // the last quarter's lowest is 48 blocks up
    kept.clear();

    // Passing allocations, some of them caught by a sample, are no growth.
    MemoryProbe quiet;
    quiet.start();
    for (int i = 0; i < 1000; ++i) {
        std::unique_ptr<char[]> passing(new char[64 * 1024]);
        passing[0] = 1;
        if (i % 3 == 0)
            quiet.sample();
        passing.reset();
        quiet.sample();
    }
    EXPECT_LT(quiet.growth(), 64u << 10);
}

// A long run's samples (fifty thousand over a thousand seconds) once grew the
// probe's own storage by half a mebibyte, which it then reported as growth.
TEST(SoakSupport, MemoryProbeOfALongRunKeepsItsOwnStorage)
{
    MemoryProbe probe;
    probe.start();
    for (int i = 0; i < 100000; ++i)
        probe.sample();
    EXPECT_EQ(probe.growth(), 0u);

    // Still sees what is kept in the last quarter of a long run.
    std::vector<std::unique_ptr<char[]>> kept;
    for (int i = 0; i < 100000; ++i) {
        if (i == 20000)  // kept over the last two fifths of the run
            kept.emplace_back(new char[1 << 20]);
        probe.sample();
    }
    EXPECT_GE(probe.growth(), 1u << 20);
}

TEST(SoakSupport, AmountFollowsTheForm)
{
    ::unsetenv("QUON_SOAK_PROBE");
    EXPECT_EQ(amount("PROBE", 10, 1000), longForm() ? 1000u : 10u);
    ::setenv("QUON_SOAK_PROBE", "0x20", 1);
    EXPECT_EQ(amount("PROBE", 10, 1000), 32u);
    ::unsetenv("QUON_SOAK_PROBE");
}

}  // namespace
