// Acquisition through the Zarnex_A1 applet library beside acquisition on its
// design file alone ("Zarnex_A1.hap", opened by the runtime on the
// design-tool runtime), 1 MiB frames, in the same run: the applet layer is
// to cost nothing measurable per frame (ratio at least 0.95).
#include "CorePair.h"
#include "Priority.h"
#include "ReceiveLoop.h"

#include <tavrik5.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

using namespace quon::bench;

constexpr int32_t kBoard = 0;
constexpr size_t kFrameBytes = 1u << 20;  // the design's default region: 1024 x 1024, 8 bits
// Pairs of short rounds, one of each side back to back: the two of a pair
// see the same machine (its other work and what that work does to the
// memory's speed change from second to second), and the ratio is the median
// of the pairs' ratios over both orders (medianOverOrders), which stands
// when some pairs do not.
constexpr double kSeconds = 0.05;
constexpr int kPairs = 120;  // an even number: in twos, one of each order
constexpr double kTarget = 0.95;

// Frames per second received on a grabber opened by name, the grabber only
// open for its round (the board has one design at a time).
double round(const char* name)
{
    Zu_Struct_s* fg = Zu_InitEx(name, kBoard, 0);
    if (!fg)
        die(name, getLastErrorNumber());
    double framesPerSecond = 0;
    {
        RuntimeBoard board(fg, kFrameBytes);
        framesPerSecond = receive(board.receiver(ZU_ACQ_BLOCKING), kSeconds).framesPerSecond;
    }
    Zu_FreeGrabber(fg);
    return framesPerSecond;
}

}  // namespace

int main()
{
    useOwnRuntimeFolder();
    runAheadOfOtherWork();
    useFastestCorePair();  // before the board's threads exist
    if (int32_t r = Zu_InitLibraries(nullptr); r != 0)
        die("Zu_InitLibraries", r);
    double applet = 0, design = 0;  // the best round of each
    std::vector<double> ratios;
    for (int i = 0; i < kPairs; ++i) {
        // Each first every other time, so that both see the same load.
        double ours, alone;
        if (i % 2 == 0) {
            ours = round("Zarnex_A1");
            alone = round("Zarnex_A1.hap");
        } else {
            alone = round("Zarnex_A1.hap");
            ours = round("Zarnex_A1");
        }
        applet = std::max(applet, ours);
        design = std::max(design, alone);
        ratios.push_back(alone > 0 ? ours / alone : 0);
    }
    const double ratio = medianOverOrders(ratios);
    std::printf("acquire %zu-byte frames through Zarnex_A1: %.0f frames/s %.1f MB/s, on the design file alone %.0f "
                "frames/s %.1f MB/s, ratio applet/design %.3f (target %.2f: %s; %d pairs of rounds, median over "
                "orders; best to best %.3f)\n",
                kFrameBytes, applet, applet * kFrameBytes / 1e6, design, design * kFrameBytes / 1e6, ratio, kTarget,
                ratio >= kTarget ? "ok" : "MISSED", kPairs, design > 0 ? applet / design : 0);
    Zu_FreeLibraries();
    return 0;
}
