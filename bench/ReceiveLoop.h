// The receiving side of the acquisition benchmarks: a timed loop that takes
// every frame a channel delivers and gives its buffer back, and the runtime's
// form of it (Zu_getLastPicNumberBlockingEx + Zu_getImagePtrEx + Zu_setStatusEx).
#pragma once

#include "Priority.h"
#include "RuntimeFolder.h"

#include <tavrik5.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace quon::bench {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDma = 0;
constexpr int kBuffers = 4;  // ring of a large frame
constexpr int kWaitSeconds = 5;

[[noreturn]] inline void die(const char* what, int code)
{
    std::fprintf(stderr, "acquire bench: %s failed: %d\n", what, code);
    std::exit(1);
}

// One way of receiving frames: start, a timed receive loop, stop.
struct Receiver {
    std::function<void()> start;
    std::function<int32_t(int32_t)> wait;              // newest picture >= the one given
    std::function<const void*(int32_t)> image;         // address of a picture
    std::function<void(int32_t)> release;              // give the picture's buffer back
    std::function<void()> stop;
};

// Voluntary context switches of the process (threads that went to sleep).
inline long sleepsSoFar()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

struct Received {
    double framesPerSecond = 0;
    double sleepsPerFrame = 0;  // of the board's thread and the receiving one
};

// Frames received per second in `seconds` of receiving.
inline Received receive(const Receiver& r, double seconds)
{
    r.start();
    int32_t next = 1;
    volatile uint8_t sink = 0;
    // The first frame (the board renders its pattern) is not timed.
    const int32_t first = r.wait(next);
    for (; next <= first; ++next) {
        sink = sink + *static_cast<const uint8_t*>(r.image(next));
        r.release(next);
    }
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const long sleeps = sleepsSoFar();
    int64_t frames = 0;
    while (Clock::now() < end) {
        const int32_t newest = r.wait(next);
        for (; next <= newest; ++next, ++frames) {
            const void* address = r.image(next);
            if (!address)
                die("image address", next);
            sink = sink + *static_cast<const uint8_t*>(address);
            r.release(next);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    const long slept = sleepsSoFar() - sleeps;
    r.stop();
    restAfterRound(seconds);
    return {frames / elapsed, frames ? static_cast<double>(slept) / frames : 0};
}

// The ratio of two sides measured in pairs of rounds back to back, each
// side first every other time. The round after a round of its own side and
// the round after the other side's differ by up to a third, so the ratios of
// the pairs split in two groups, one for each order: the pairs are taken in
// twos, one of each order, whose geometric mean cancels the order, and the
// ratio is the median of those (0 without a whole two).
inline double medianOverOrders(const std::vector<double>& pairRatios)
{
    std::vector<double> twos;
    for (size_t i = 0; i + 1 < pairRatios.size(); i += 2)
        twos.push_back(std::sqrt(pairRatios[i] * pairRatios[i + 1]));
    if (twos.empty())
        return 0;
    std::nth_element(twos.begin(), twos.begin() + twos.size() / 2, twos.end());
    return twos[twos.size() / 2];
}

struct RuntimeBoard {
    Zu_Struct_s* fg = nullptr;
    dma_mem* memory = nullptr;

    RuntimeBoard(Zu_Struct_s* grabber, size_t bytes, int buffers = kBuffers) : fg(grabber)
    {
        memory = Zu_AllocMemEx(fg, bytes * buffers, buffers);
        if (!memory)
            die("Zu_AllocMemEx", Zu_getLastErrorNumber(fg));
    }
    ~RuntimeBoard() { Zu_FreeMemEx(fg, memory); }

    Receiver receiver(int mode)
    {
        return Receiver{
            [this, mode] {
                if (int32_t r = Zu_AcquireEx(fg, kDma, 0, mode, memory); r != 0)
                    die("Zu_AcquireEx", r);
            },
            [this](int32_t p) {
                const int32_t r = Zu_getLastPicNumberBlockingEx(fg, p, kDma, kWaitSeconds, memory);
                if (r < p)
                    die("Zu_getLastPicNumberBlockingEx", r);
                return r;
            },
            [this](int32_t p) -> const void* { return Zu_getImagePtrEx(fg, p, kDma, memory); },
            [this](int32_t p) { Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, p, kDma, memory); },
            [this] { Zu_stopAcquireEx(fg, kDma, memory, 0); },
        };
    }
};

}  // namespace quon::bench
