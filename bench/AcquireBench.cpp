// Frames and bytes per second that an application receives through the
// runtime (Zu_getLastPicNumberBlockingEx + Zu_getImagePtrEx, buffers given
// back with Zu_setStatusEx), beside the same loop straight on the simulated
// quon_hal in the same run: the hardware-abstraction library is the limit the
// runtime is measured against. Then the cost of one Zu_getLastPicNumberEx +
// Zu_getImagePtrEx pair on a running channel, beside its quon_hal twin.
//
// Both loops run in blocking mode: every frame stays locked until the loop
// gives it back, so a frame counts only when the loop has had it, and a loop
// that is slower than the board receives fewer frames per second.
#include "CorePair.h"
#include "Priority.h"
#include "ReceiveLoop.h"
#include "quon_hal.h"
#include "quon_sim_board.h"

#include <tavrik5.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace quon::bench;

constexpr uint32_t kBoard = 0;
constexpr int kBlocking = ZU_ACQ_BLOCKING;  // filled buffers stay locked until unlocked
constexpr int kStandard = ZU_ACQ_STANDARD;
constexpr int kRounds = 9;  // best of: on a busy machine most rounds measure the other load
// Frame rounds are short, so that the two of a pair see the same machine
// (its other work and what that work does to the memory's speed change from
// second to second), and the pairs are many, so that their median stands
// when some of them do not (beside a build, the 1 MiB ratio of 60 pairs
// still spread by about 0.03 from run to run).

// A library of the installation: the simulated board's quon_hal and the
// design-tool runtime of its designs, the same modules the runtime loads.
void* sdkLibrary(const char* file)
{
    const char* sdk = std::getenv("QUON_SDK_DIR");
    const std::string path = std::string(sdk ? sdk : "build/sdk") + "/lib/" + file;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::exit(2);
    }
    return module;
}

void* halModule()
{
    static void* module = sdkLibrary("libquon_hal.so");
    return module;
}

// An applet entry of the design-tool runtime, which the runtime calls for the grabber.
void* omsEntry(const char* name)
{
    void* entry = dlsym(sdkLibrary("liboms.so"), name);
    if (!entry) {
        std::fprintf(stderr, "no %s in liboms.so\n", name);
        std::exit(2);
    }
    return entry;
}

#define HAL(name)                                                                               \
    ([] {                                                                                       \
        static const auto entry = reinterpret_cast<decltype(&name)>(dlsym(halModule(), #name)); \
        return entry;                                                                           \
    }())

void setFrame(size_t bytes, double frameRateHz)
{
    quon::sim::FrameSettings s;
    s.width = 4096;
    s.height = static_cast<uint32_t>(bytes / 4096);
    s.frameRateHz = frameRateHz;
    quon::sim::setFrameSettings(kBoard, kDma, s);
}

struct DirectBoard {
    QHalDevice* device = nullptr;
    dma_mem* memory = nullptr;
    struct FreeBlock {
        void operator()(uint8_t* block) const { std::free(block); }
    };
    std::unique_ptr<uint8_t, FreeBlock> block;

    // The buffers lie in one page-aligned block, one after the other, as the
    // runtime lays out the memory it allocates.
    DirectBoard(size_t bytes, int count)
        : block(static_cast<uint8_t*>(std::aligned_alloc(4096, (bytes * count + 4095) / 4096 * 4096)))
    {
        if (!block)
            die("aligned_alloc", 0);
        std::memset(block.get(), 0, bytes * count);  // pages placed once, as the runtime's allocator does
        device = HAL(QHalInitDevice)(kBoard);
        if (!device)
            die("QHalInitDevice", 0);
        memory = HAL(QHalGetVirtualUserBuffer)(device, bytes * count, count);
        if (!memory)
            die("QHalGetVirtualUserBuffer", 0);
        for (int i = 0; i < count; ++i)
            if (int r = HAL(QHalAddUserBuffer)(device, memory, block.get() + i * bytes, bytes, i); r < 0)
                die("QHalAddUserBuffer", r);
    }
    ~DirectBoard()
    {
        HAL(QHalFreeVirtualUserBuffer)(device, memory);
        HAL(QHalFreeDevice)(device);
    }

    Receiver receiver(int mode)
    {
        return Receiver{
            [this, mode] {
                if (int r = HAL(QHalDmaStart)(device, kDma, memory, 0, mode); r != 0)
                    die("QHalDmaStart", r);
            },
            [this](int32_t p) {
                const int r = HAL(QHalDmaWaitForBuffer)(device, kDma, p, memory, kWaitSeconds);
                if (r < p)
                    die("QHalDmaWaitForBuffer", r);
                return r;
            },
            [this](int32_t p) -> const void* { return HAL(QHalGetBufferByNumber)(device, memory, p - 1); },
            [this](int32_t p) { HAL(QHalUnlockBuffer)(device, memory, p - 1); },
            [this] { HAL(QHalDmaStop)(device, kDma, memory, 0); },
        };
    }
};

struct Rounds {
    Received runtime, direct;  // the best round of each
    double ratio = 0;          // runtime/direct: the median of the pairs of rounds taken back to back
    double bestRatio() const
    {
        return direct.framesPerSecond > 0 ? runtime.framesPerSecond / direct.framesPerSecond : 0;
    }
};

// A few rounds of each, taken in turn (each first every other time) so that
// both see the same load on the machine. The ratio compares each runtime
// round with the direct round beside it and takes the median over both
// orders (medianOverOrders): a host that
// moves this machine's processors now and then slows some rounds of either
// loop, and the round beside it shares that.
Rounds compareRounds(int pairs, const std::function<Received()>& runtime, const std::function<Received()>& direct)
{
    Rounds result;
    std::vector<double> ratios;
    auto keepBest = [](Received& best, const Received& round) {
        if (round.framesPerSecond > best.framesPerSecond)
            best = round;
    };
    for (int i = 0; i < pairs; ++i) {
        Received ours, reference;
        if (i % 2 == 0) {
            ours = runtime();
            reference = direct();
        } else {
            reference = direct();
            ours = runtime();
        }
        keepBest(result.runtime, ours);
        keepBest(result.direct, reference);
        ratios.push_back(reference.framesPerSecond > 0 ? ours.framesPerSecond / reference.framesPerSecond : 0);
    }
    result.ratio = medianOverOrders(ratios);
    return result;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Nanoseconds of the calling thread's CPU time per call of `pair`, the
// fastest of a few batches. CPU time, not wall time: on a loaded machine the
// wall time of a sub-microsecond call mostly measures the scheduler.
double nanosecondsPerPair(const std::function<void()>& pair)
{
    constexpr int kBatch = 100000;
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const double begin = threadCpuSeconds();
        for (int i = 0; i < kBatch; ++i)
            pair();
        best = std::min(best, (threadCpuSeconds() - begin) * 1e9 / kBatch);
    }
    return best;
}

const char* verdict(double value, double limit, bool atLeast)
{
    return (atLeast ? value >= limit : value <= limit) ? "ok" : "MISSED";
}

}  // namespace

int main()
{
    useOwnRuntimeFolder();
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("machine: %ld processors, load average %.1f %.1f %.1f\n", sysconf(_SC_NPROCESSORS_ONLN), load[0],
                    load[1], load[2]);
    runAheadOfOtherWork();
    useFastestCorePair();  // before the board's threads exist
    if (int32_t r = Zu_InitLibraries(nullptr); r != 0)
        die("Zu_InitLibraries", r);
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1.hap", static_cast<int32_t>(kBoard), 0);
    if (!fg)
        die("Zu_InitEx", getLastErrorNumber());

    struct Case {
        size_t bytes;
        int buffers;
        double seconds;
        int pairs;          // an even number: in twos, one of each order
        double target;      // least ratio runtime/direct; 0: none
        double idleFrames;  // frames per second expected of the runtime on an idle 8-core machine; 0: none
    };
    // Small frames get a ring of 64 KiB, as an application that takes
    // millions of them a second gives the board. With only four buffers the
    // board and the loop take turns frame by frame, each waiting for the
    // lines the other has just written, and any work of the loop comes back
    // two to three times over between frames, as much as the machine charges
    // for moving a line between the two processors: that figure is printed,
    // without a target, since it follows the processors the host gives.
    // The deeper ring spares the loop that toll, so its target is higher than
    // the four-buffer target of 0.80 by what the ring gives the direct loop.
    const Case cases[] = {{4u << 10, 16, 0.05, 60, 0.85, 200000},
                          {4u << 10, kBuffers, 0.05, 60, 0, 0},
                          {1u << 20, kBuffers, 0.05, 120, 0.95, 0},
                          {16u << 20, kBuffers, 0.2, 30, 0, 0}};
    for (const Case& c : cases) {
        setFrame(c.bytes, 0);
        // Each round receives into buffers of its own: where the pages of a
        // ring lie in the caches changes its frame rate by several percent,
        // and buffers kept for the whole run would give one side a better
        // placement than the other in every pair.
        const Rounds rounds = compareRounds(
            c.pairs,
            [&] {
                RuntimeBoard runtime(fg, c.bytes, c.buffers);
                return receive(runtime.receiver(kBlocking), c.seconds);
            },
            [&] {
                DirectBoard direct(c.bytes, c.buffers);
                return receive(direct.receiver(kBlocking), c.seconds);
            });
        const Received& best = rounds.runtime;
        const double ours = best.framesPerSecond;
        const double limit = rounds.direct.framesPerSecond;
        const double ratio = rounds.ratio;
        std::printf("acquire %8zu-byte frames, %2d buffers: runtime %9.0f frames/s %8.1f MB/s, quon_hal %9.0f frames/s "
                    "%8.1f MB/s",
                    c.bytes, c.buffers, ours, ours * c.bytes / 1e6, limit, limit * c.bytes / 1e6);
        if (c.target > 0)
            std::printf(" (target %.2f: %s)", c.target, verdict(ratio, c.target, true));
        std::printf(", ratio runtime/direct %.3f (%d pairs of rounds, median over orders; best to best %.3f)", ratio,
                    c.pairs, rounds.bestRatio());
        if (c.idleFrames > 0)
            std::printf("; runtime %.0f frames/s beside %.0f expected on an idle 8-core machine (%s here), %.4f "
                        "sleeps per frame",
                        ours, c.idleFrames, verdict(ours, c.idleFrames, true), best.sleepsPerFrame);
        std::printf("\n");
        std::fflush(stdout);
    }

    // The pair on a channel that runs like a camera at 1000 frames per second.
    {
        setFrame(4u << 10, 1000);
        RuntimeBoard runtime(fg, 4u << 10);
        DirectBoard direct(4u << 10, kBuffers);
        if (int32_t r = Zu_AcquireEx(fg, kDma, 0, kStandard, runtime.memory); r != 0)
            die("Zu_AcquireEx", r);
        Zu_getLastPicNumberBlockingEx(fg, 1, kDma, kWaitSeconds, runtime.memory);
        volatile uintptr_t sink = 0;
        const double ours = nanosecondsPerPair([&] {
            const int32_t n = Zu_getLastPicNumberEx(fg, kDma, runtime.memory);
            sink = sink + reinterpret_cast<uintptr_t>(Zu_getImagePtrEx(fg, n > 0 ? n : 1, kDma, runtime.memory));
        });
        // The same pair straight on the design's entries: what the runtime adds is the difference.
        const auto lastPicture =
            reinterpret_cast<int32_t (*)(Zu_Struct_s*, uint32_t, dma_mem*)>(omsEntry("Zu_getLastPicNumberEx"));
        const auto imagePointer =
            reinterpret_cast<void* (*)(Zu_Struct_s*, int32_t, uint32_t, dma_mem*)>(omsEntry("Zu_getImagePtrEx"));
        const double entries = nanosecondsPerPair([&] {
            const int32_t n = lastPicture(fg, kDma, runtime.memory);
            sink = sink + reinterpret_cast<uintptr_t>(imagePointer(fg, n > 0 ? n : 1, kDma, runtime.memory));
        });
        // A blocking wait for a picture that has already arrived: the call an
        // application makes once per frame, without the waiting itself.
        const double wait = nanosecondsPerPair([&] {
            sink = sink + static_cast<uintptr_t>(Zu_getLastPicNumberBlockingEx(fg, 1, kDma, kWaitSeconds,
                                                                               runtime.memory));
        });
        const auto blockingEntry = reinterpret_cast<int32_t (*)(Zu_Struct_s*, int32_t, uint32_t, int32_t, dma_mem*)>(
            omsEntry("Zu_getLastPicNumberBlockingEx"));
        const double waitEntry = nanosecondsPerPair([&] {
            sink = sink + static_cast<uintptr_t>(blockingEntry(fg, 1, kDma, kWaitSeconds, runtime.memory));
        });
        Zu_stopAcquireEx(fg, kDma, runtime.memory, 0);
        if (int r = HAL(QHalDmaStart)(direct.device, kDma, direct.memory, 0, kStandard); r != 0)
            die("QHalDmaStart", r);
        HAL(QHalDmaWaitForBuffer)(direct.device, kDma, 1, direct.memory, kWaitSeconds);
        const double limit = nanosecondsPerPair([&] {
            const int n = HAL(QHalDmaTestBuffer)(direct.device, kDma, direct.memory);
            sink = sink + reinterpret_cast<uintptr_t>(HAL(QHalGetBufferByNumber)(direct.device, direct.memory,
                                                                                 n > 0 ? n - 1 : 0));
        });
        HAL(QHalDmaStop)(direct.device, kDma, direct.memory, 0);
        std::printf("acquire pair Zu_getLastPicNumberEx + Zu_getImagePtrEx, CPU time: runtime %.0f ns (target 1000 ns: "
                    "%s; the design's two entries alone %.0f ns, the runtime's own part %.0f ns), quon_hal %.0f ns, "
                    "ratio runtime/direct %.3f\n",
                    ours, verdict(ours, 1000, false), entries, ours - entries, limit, limit > 0 ? ours / limit : 0);
        std::printf("acquire Zu_getLastPicNumberBlockingEx of an arrived picture, CPU time: runtime %.0f ns, the "
                    "design's entry alone %.0f ns, the runtime's own part %.0f ns\n",
                    wait, waitEntry, wait - waitEntry);
    }
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return 0;
}
