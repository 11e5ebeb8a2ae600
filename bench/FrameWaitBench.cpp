// A blocking wait for each of many short frames, as `grab -x 64 -y 64` makes
// them: Zu_getLastPicNumberBlockingEx for every picture in turn, then its
// address and its buffer given back, on Zarnex_A1 in blocking mode. Every
// wait meets the board's thread at the board's lock, so what a contended
// take and a wake cost is paid once or more a frame. Printed: frames per
// second and the process's CPU time per frame (both threads), each beside a
// fixed limit set with room for a loaded machine (the best of a few rounds).
#include "CorePair.h"
#include "Priority.h"
#include "ReceiveLoop.h"

#include <tavrik5.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

using namespace quon::bench;

constexpr int32_t kBoard = 0;
constexpr int32_t kSide = 64;  // 64 x 64 pixels of 8 bits
constexpr int kRingBuffers = 8;  // grab's default
constexpr int32_t kFramesPerRound = 100000;
constexpr int kRounds = 7;
// Limits of the best round. Idle, 8 processors: about 700 000 frames/s at
// under 3 us of CPU a frame; a contended take that reads /proc or a wait
// that polls costs several microseconds a frame and misses both.
constexpr double kLeastFramesPerSecond = 250000;
constexpr double kMostCpuNsPerFrame = 5000;

double processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void setSize(Zu_Struct_s* fg, const char* name)
{
    const int32_t id = Zu_getParameterIdByName(fg, name);
    int32_t value = kSide;
    if (id <= 0 || Zu_setParameterWithType(fg, id, &value, kDma, ZU_PARAM_TYPE_INT32_T) != 0)
        die(name, Zu_getLastErrorNumber(fg));
}

struct Round {
    double framesPerSecond = 0;
    double cpuNsPerFrame = 0;
    double sleepsPerFrame = 0;
};

// One acquisition of kFramesPerRound frames, each waited for on its own.
Round round(Zu_Struct_s* fg, dma_mem* memory)
{
    if (int32_t r = Zu_AcquireEx(fg, kDma, kFramesPerRound, ZU_ACQ_BLOCKING, memory); r != 0)
        die("Zu_AcquireEx", r);
    volatile uint8_t sink = 0;
    const auto begin = Clock::now();
    const double cpu = processCpuNs();
    const long sleeps = sleepsSoFar();
    int32_t newest = 0;
    for (int32_t picture = 1; picture <= kFramesPerRound; ++picture) {
        if (picture > newest) {
            newest = Zu_getLastPicNumberBlockingEx(fg, picture, kDma, kWaitSeconds, memory);
            if (newest < picture)
                die("Zu_getLastPicNumberBlockingEx", newest);
        }
        const auto* image = static_cast<const uint8_t*>(Zu_getImagePtrEx(fg, picture, kDma, memory));
        if (!image)
            die("Zu_getImagePtrEx", picture);
        sink = sink + *image;
        if (int32_t r = Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, picture, kDma, memory); r != 0)
            die("Zu_setStatusEx", r);
    }
    Round result;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    result.cpuNsPerFrame = (processCpuNs() - cpu) / kFramesPerRound;
    result.sleepsPerFrame = static_cast<double>(sleepsSoFar() - sleeps) / kFramesPerRound;
    result.framesPerSecond = kFramesPerRound / seconds;
    Zu_stopAcquireEx(fg, kDma, memory, 0);
    return result;
}

}  // namespace

int main()
{
    useOwnRuntimeFolder();
    runAheadOfOtherWork();
    useFastestCorePair();  // before the board's threads exist
    if (int32_t r = Zu_InitLibraries(nullptr); r != 0)
        die("Zu_InitLibraries", r);
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", kBoard, 0);
    if (!fg)
        die("Zu_InitEx", getLastErrorNumber());
    setSize(fg, "ZU_WIDTH");
    setSize(fg, "ZU_HEIGHT");
    Round best;
    {
        RuntimeBoard board(fg, static_cast<size_t>(kSide) * kSide + 4, kRingBuffers);
        for (int i = 0; i < kRounds; ++i) {
            const Round r = round(fg, board.memory);
            best.framesPerSecond = std::max(best.framesPerSecond, r.framesPerSecond);
            if (best.cpuNsPerFrame == 0 || r.cpuNsPerFrame < best.cpuNsPerFrame) {
                best.cpuNsPerFrame = r.cpuNsPerFrame;
                best.sleepsPerFrame = r.sleepsPerFrame;
            }
        }
    }
    const bool fastEnough = best.framesPerSecond >= kLeastFramesPerSecond;
    const bool cheapEnough = best.cpuNsPerFrame <= kMostCpuNsPerFrame;
    std::printf("blocking wait for each %dx%d frame (%d buffers, best of %d rounds of %d frames): %.0f frames/s "
                "(limit at least %.0f: %s), %.0f ns of CPU a frame (limit %.0f ns: %s), %.4f sleeps a frame\n",
                kSide, kSide, kRingBuffers, kRounds, kFramesPerRound, best.framesPerSecond, kLeastFramesPerSecond,
                fastEnough ? "ok" : "MISSED", best.cpuNsPerFrame, kMostCpuNsPerFrame, cheapEnough ? "ok" : "MISSED",
                best.sleepsPerFrame);
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return fastEnough && cheapEnough ? 0 : 1;
}
