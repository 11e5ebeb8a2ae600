// Frames and bytes per second that the simulated DMA delivers through plain
// quon_hal calls (start, wait, unlock), beside a plain memcpy of the same
// bytes in the same run. Both write a ring of buffers larger than the
// last-level cache (as far as the board's buffer table allows), so that
// neither is measured in the cache. For 1 MiB frames the simulator must stay
// within 1.2 times the same copy handed over to a thread that sleeps until
// each frame is there (one futex wake per frame, the least any frame source
// costs a reader that waits; a plain memcpy wakes nobody, and on a virtual
// machine a wake costs up to a fifth of a megabyte's copy). For 4 KiB frames
// it must deliver at least 250 000 frames per second at no more than twice
// the memcpy cost per byte of 1 MiB frames: the board, not the simulator, is
// then what limits the runtime's benchmarks.
#include "CacheSize.h"
#include "CorePair.h"
#include "Priority.h"
#include "RuntimeFolder.h"
#include "quon_hal.h"
#include "quon_sim_board.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A ring of a few buffers at least; for small frames no more buffers than
// the board's table holds beside other users.
constexpr size_t kMinBuffers = 4;
constexpr size_t kMaxBuffers = 32768;

// Buffers of a ring 1.25 times the last-level cache.
size_t ringBuffers(size_t frameBytes)
{
    const size_t ring = quon::bench::lastLevelCacheBytes() / 4 * 5;
    return std::clamp((ring + frameBytes - 1) / frameBytes, kMinBuffers, kMaxBuffers);
}

// Voluntary context switches of the process: each is a thread that went to
// sleep, the cost the engine must not pay per frame.
long sleepsSoFar()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// CPU time of the whole process: the engine's thread and the waiting caller.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void* halModule()
{
    static void* module = [] {
        const char* sdk = std::getenv("QUON_SDK_DIR");
        const std::string path = std::string(sdk ? sdk : "build/sdk") + "/lib/libquon_hal.so";
        void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::exit(2);
        }
        return m;
    }();
    return module;
}

// Each entry is looked up once, as the runtime's bindings do.
#define HAL(name)                                                                             \
    ([] {                                                                                     \
        static const auto entry = reinterpret_cast<decltype(&name)>(dlsym(halModule(), #name)); \
        return entry;                                                                         \
    }())

using Buffers = std::vector<std::unique_ptr<uint8_t[]>>;

// The rings of each frame size, made once and shared by every run of that
// size, as an application allocates its DMA buffers once: touching the
// pages of a ring larger than the cache costs seconds on a virtual machine,
// and the benchmark library calls a benchmark several times before the run
// it reports, which made each round take half a minute.
std::map<size_t, Buffers>& rings()
{
    static std::map<size_t, Buffers> made;
    return made;
}

Buffers& makeBuffers(size_t size)
{
    Buffers& buffers = rings()[size];
    for (size_t i = buffers.size(), n = ringBuffers(size); i < n; ++i) {
        buffers.emplace_back(new uint8_t[size]);
        std::memset(buffers.back().get(), 0, size);  // touch the pages once, as a pinned DMA buffer would be
    }
    return buffers;
}

void BM_SimulatedDma(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    quon::sim::FrameSettings s;
    s.width = 4096;
    s.height = static_cast<uint32_t>(size / 4096);
    quon::sim::setFrameSettings(0, 0, s);
    QHalDevice* device = HAL(QHalInitDevice)(0);
    Buffers& buffers = makeBuffers(size);
    const int count = static_cast<int>(buffers.size());
    dma_mem* memory = HAL(QHalGetVirtualUserBuffer)(device, size * buffers.size(), count);
    if (!memory) {
        state.SkipWithError("no DMA memory");
        return;
    }
    for (int i = 0; i < count; ++i)
        HAL(QHalAddUserBuffer)(device, memory, buffers[i].get(), size, i);
    // Standard mode: the engine runs at its own pace and each wait returns
    // the newest picture, so the frames counted are the frames delivered.
    if (HAL(QHalDmaStart)(device, 0, memory, 0, QHAL_DMA_MODE_STANDARD) != 0) {
        state.SkipWithError("DMA start failed");
        return;
    }
    // The first frame (the engine renders its pattern block) is not timed.
    int picture = HAL(QHalDmaWaitForBuffer)(device, 0, 1, memory, 10);
    int delivered = 0;
    const double cpu0 = processCpuSeconds();
    const long sleeps0 = sleepsSoFar();
    for (auto _ : state) {
        const int reached = HAL(QHalDmaWaitForBuffer)(device, 0, picture + 1, memory, 10);
        if (reached <= picture) {
            state.SkipWithError("wait failed");
            break;
        }
        HAL(QHalUnlockBuffer)(device, memory, reached - 1);
        delivered += reached - picture;
        picture = reached;
    }
    const double cpu = processCpuSeconds() - cpu0;
    const long sleeps = sleepsSoFar() - sleeps0;
    HAL(QHalDmaStop)(device, 0, memory, 0);
    state.counters["cpu_us_per_frame"] = delivered ? cpu * 1e6 / delivered : 0;
    state.counters["sleeps_per_frame"] = delivered ? static_cast<double>(sleeps) / delivered : 0;
    state.counters["ring_MiB"] = static_cast<double>(size * buffers.size()) / (1 << 20);
    state.SetItemsProcessed(delivered);
    state.SetBytesProcessed(static_cast<int64_t>(delivered) * static_cast<int64_t>(size));
    HAL(QHalFreeVirtualUserBuffer)(device, memory);
    HAL(QHalFreeDevice)(device);
}

// Copies the frame pattern into a ring of buffers, one frame per iteration,
// and calls afterCopy() after each frame.
template <typename AfterCopy>
void copyFrames(benchmark::State& state, AfterCopy&& afterCopy)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(size);
    quon::sim::FrameSettings s;
    s.width = 4096;
    s.height = static_cast<uint32_t>(size / 4096);
    quon::sim::renderPattern(s, 0, 0, source.data(), size);
    Buffers& buffers = makeBuffers(size);
    int64_t frames = 0;
    const double cpu0 = processCpuSeconds();
    for (auto _ : state) {
        std::memcpy(buffers[static_cast<size_t>(frames) % buffers.size()].get(), source.data(), size);
        benchmark::ClobberMemory();
        afterCopy();
        ++frames;
    }
    state.counters["cpu_us_per_frame"] = frames ? (processCpuSeconds() - cpu0) * 1e6 / frames : 0;
    state.counters["ring_MiB"] = static_cast<double>(size * buffers.size()) / (1 << 20);
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<int64_t>(size));
}

void BM_Memcpy(benchmark::State& state)
{
    copyFrames(state, [] {});
}

// The copy of BM_Memcpy, each frame then handed to a reader thread that
// sleeps until it is there: a sequence bumped, and a futex wake when the
// reader sleeps.
void BM_MemcpyHandOver(benchmark::State& state)
{
    alignas(64) std::atomic<uint32_t> published{0};
    alignas(64) std::atomic<uint32_t> sleeping{0};
    std::atomic<bool> done{false};
    auto futexWord = reinterpret_cast<uint32_t*>(&published);
    std::thread reader([&] {
        uint32_t seen = 0;
        while (!done.load()) {
            if (const uint32_t now = published.load(); now != seen) {
                seen = now;
                continue;
            }
            sleeping.fetch_add(1);
            if (published.load() == seen && !done.load())
                syscall(SYS_futex, futexWord, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
            sleeping.fetch_sub(1);
        }
    });
    copyFrames(state, [&] {
        published.fetch_add(1);
        if (sleeping.load() != 0)
            syscall(SYS_futex, futexWord, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    });
    done.store(true);
    published.fetch_add(1);
    syscall(SYS_futex, futexWord, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    reader.join();
}

const std::vector<int64_t> kSizes = {4 << 10, 1 << 20, 16 << 20};

// Collects seconds per frame of each run to print the ratio lines.
//
// Colour only on a terminal, as the library's own reporter does by default:
// a reporter made here gets no choice from the library and would write
// escape codes into a file.
//
// Each round is a run of the library of its own, and the library's context
// (date, processors, caches) would come again with each; main's machine
// line stands for it. Debian builds the library without NDEBUG, so that
// context also ends in a warning that it "was built as DEBUG". The timed
// loops are compiled in this program, in its own build type; what they call
// of the library (optimised, only its assertions kept) runs once per run,
// outside the timed part.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
    {
    }

    bool ReportContext(const Context& context) override
    {
        // What the library's reporter does besides printing the context.
        name_field_width_ = context.name_field_width;
        printed_header_ = false;
        prev_counters_.clear();
        if (!contextShown_ && context.cpu_info.scaling == benchmark::CPUInfo::ENABLED)
            GetErrorStream() << "processor frequency scaling is on: wall times may vary more\n";
        contextShown_ = true;
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            // The best of the rounds: the others measured the machine's other load too.
            const auto items = r.counters.find("items_per_second");
            if (items != r.counters.end() && items->second.value > 0)
                keepLeast(secondsPerFrame, r.benchmark_name(), 1.0 / items->second.value);
            const auto cpu = r.counters.find("cpu_us_per_frame");
            if (cpu != r.counters.end() && cpu->second.value > 0)
                keepLeast(cpuPerFrame, r.benchmark_name(), cpu->second.value);
            const auto sleeps = r.counters.find("sleeps_per_frame");
            if (sleeps != r.counters.end())
                keepLeast(sleepsPerFrame, r.benchmark_name(), sleeps->second.value);
        }
    }
    std::map<std::string, double> secondsPerFrame;
    std::map<std::string, double> cpuPerFrame;
    std::map<std::string, double> sleepsPerFrame;

private:
    bool contextShown_ = false;

    static void keepLeast(std::map<std::string, double>& m, const std::string& name, double value)
    {
        const auto [it, added] = m.emplace(name, value);
        if (!added)
            it->second = std::min(it->second, value);
    }
};

}  // namespace

BENCHMARK(BM_SimulatedDma)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Memcpy)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MemcpyHandOver)->Arg(1 << 20)->UseRealTime()->MinTime(0.5);

constexpr int kRounds = 5;

// The sizes with limits run kRounds rounds, the simulator and its references
// in turn (a different one first each round), so that every side of a ratio
// sees the same machine; each ratio takes the best round of each side.
// 16 MiB frames are information only and run once.
void runInTurn(RatioReporter& reporter)
{
    for (int round = 0; round < kRounds; ++round)
        for (const std::string size : {"4096", "1048576"}) {
            std::vector<std::string> sides = {"^BM_SimulatedDma/", "^BM_Memcpy/"};
            if (size == "1048576")
                sides.push_back("^BM_MemcpyHandOver/");
            std::rotate(sides.begin(), sides.begin() + round % sides.size(), sides.end());
            for (const std::string& side : sides)
                benchmark::RunSpecifiedBenchmarks(&reporter, side + size + "/");
        }
    rings().clear();  // the smaller rings are not needed again
    benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_(SimulatedDma|Memcpy)/16777216/");
}

int main(int argc, char** argv)
{
    quon::bench::useOwnRuntimeFolder();
    benchmark::Initialize(&argc, argv);
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("machine: %ld processors, load average %.1f %.1f %.1f; last-level cache %zu MiB\n",
                    sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2], quon::bench::lastLevelCacheBytes() >> 20);
    quon::bench::runAheadOfOtherWork();
    quon::bench::useFastestCorePair();  // before the board's threads exist
    RatioReporter reporter;
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (!filter.empty() && filter != "." && filter != "all")
        benchmark::RunSpecifiedBenchmarks(&reporter);  // the caller chose what to run
    else
        runInTurn(reporter);
    // The ratio lines report; a figure above its limit does not stop the
    // other benchmarks of the run.
    // Wall time per frame (frames per second) and CPU time per frame. On a
    // busy machine the wall figure also measures the scheduler (the engine is
    // a second thread); the CPU figure is what the simulator costs.
    auto ratio = [](const std::map<std::string, double>& m, const std::string& arg, double& out,
                    const char* reference = "BM_Memcpy") {
        const auto dma = m.find("BM_SimulatedDma" + arg);
        const auto copy = m.find(reference + arg);
        if (dma == m.end() || copy == m.end() || copy->second <= 0)
            return false;
        out = dma->second / copy->second;
        return true;
    };
    auto key = [](int64_t size) {
        char text[64];
        std::snprintf(text, sizeof text, "/%lld/min_time:0.500/real_time", static_cast<long long>(size));
        return std::string(text);
    };
    for (int64_t size : kSizes) {
        const std::string arg = key(size);
        double wall = 0, cpu = 0;
        if (ratio(reporter.secondsPerFrame, arg, wall))
            std::printf("ratio simulated DMA / memcpy, %lld bytes, time per frame: %.2f\n",
                        static_cast<long long>(size), wall);
        if (ratio(reporter.cpuPerFrame, arg, cpu))
            std::printf("ratio simulated DMA / memcpy, %lld bytes, CPU per frame: %.2f\n",
                        static_cast<long long>(size), cpu);
        if (ratio(reporter.secondsPerFrame, arg, wall, "BM_MemcpyHandOver"))
            std::printf("ratio simulated DMA / memcpy handed to a sleeping reader, %lld bytes, time per frame: "
                        "%.2f (limit 1.20: %s)\n",
                        static_cast<long long>(size), wall, wall <= 1.2 ? "ok" : "EXCEEDED");
    }
    // Small frames: the rate itself, and the cost per byte beside memcpy of
    // 1 MiB frames (what a large frame costs per byte).
    const auto small = reporter.secondsPerFrame.find("BM_SimulatedDma" + key(4 << 10));
    const auto large = reporter.secondsPerFrame.find("BM_Memcpy" + key(1 << 20));
    if (small != reporter.secondsPerFrame.end()) {
        const double rate = 1.0 / small->second;
        const double sleeps = reporter.sleepsPerFrame["BM_SimulatedDma" + key(4 << 10)];
        std::printf("simulated DMA, 4096-byte frames: %.0f frames/s (limit at least 250000: %s), %.4f sleeps per "
                    "frame\n",
                    rate, rate >= 250000 ? "ok" : "MISSED", sleeps);
        if (large != reporter.secondsPerFrame.end() && large->second > 0) {
            const double perByte = (small->second / 4096) / (large->second / (1 << 20));
            std::printf("ratio simulated DMA of 4096-byte frames / memcpy of 1048576-byte frames, time per byte: "
                        "%.2f (limit 2.00: %s)\n",
                        perByte, perByte <= 2.0 ? "ok" : "EXCEEDED");
        }
    }
    benchmark::Shutdown();
    return 0;
}
