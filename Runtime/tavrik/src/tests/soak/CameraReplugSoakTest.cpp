// Unplug and replug soak of a CoaXPress camera with the board's link monitor
// running: every unplug gives exactly one "links lost" event and every
// replug exactly one "links up" event for the camera's connector, in that
// order, and the cycles leave no thread, descriptor or memory behind. Short
// form: 3 cycles; long form: 100 (a link without camera is retried once a
// second, so a cycle takes about a second).
#include "BoardEvents.h"
#include "LinkCameraBoards.h"
#include "SoakSupport.h"

#include <genicam.h>
#include <quon_sim_control.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>

namespace {

using namespace std::chrono_literals;
using quon::genicam::testing::BoardEvents;
using quon::soak::kCoaXPress;

// Events of the camera's connector (bit 0 on board 0).
constexpr uint32_t Connector = 0;
constexpr uint32_t ConnectorMask = 1u << Connector;
const BoardEvents::Event Lost{QGC_EVENT_LINKS_LOST, ConnectorMask};
const BoardEvents::Event Up{QGC_EVENT_LINKS_UP, ConnectorMask};

TEST(CameraReplugSoak, EachUnplugAndReplugGivesOneLostAndOneUpEvent)
{
    const auto cycles = static_cast<size_t>(quon::soak::amount("REPLUG_CYCLES", 3, 100));
    const quon::soak::LinkGrabber grabber(kCoaXPress);
    ASSERT_TRUE(grabber) << Zu_getLastErrorNumber(nullptr);
    const quon::soak::ConnectedCamera camera(grabber.get(), kCoaXPress);
    ASSERT_EQ(camera.failure(), "");
    BoardEvents events;
    ASSERT_EQ(Qgc_RegisterEventCallback(camera.board(), &BoardEvents::Record, &events), 0);

    // The first cycle starts what the monitor keeps (its retry timer, the
    // C library's caches): the level is taken after it.
    quon::soak::ResourceCounts before{};
    quon::soak::MemoryProbe memory;
    for (size_t n = 0; n <= cycles; ++n) {
        SCOPED_TRACE("cycle " + std::to_string(n));
        // Nothing arrived since the last cycle's "up": no second event of it.
        ASSERT_EQ(events.Seen().size(), 2 * n);
        ASSERT_EQ(quonSimSetCameraPresent(kCoaXPress.board, Connector, false), 0);
        ASSERT_TRUE(events.WaitFor(2 * n + 1, 10s)) << "no links-lost event";
        ASSERT_EQ(quonSimSetCameraPresent(kCoaXPress.board, Connector, true), 0);
        ASSERT_TRUE(events.WaitFor(2 * n + 2, 20s)) << "no links-up event";
        const auto seen = events.Seen();
        ASSERT_EQ(seen.size(), 2 * n + 2) << "more than one event each: " << ::testing::PrintToString(seen);
        EXPECT_EQ(seen[2 * n], Lost);
        EXPECT_EQ(seen[2 * n + 1], Up);
        if (n == 0) {
            before = quon::soak::countResources();
            memory.start();
        } else {
            memory.sample();
        }
    }
    // The camera answers again after the last replug.
    int64_t width = 0;
    EXPECT_EQ(Qgc_getIntegerValue(camera.camera(), "Width", &width), 0);
    EXPECT_GT(width, 0);

    const quon::soak::ResourceCounts after = quon::soak::settledCounts(before);
    std::cout << "replug: before " << quon::soak::describeCounts(before) << "\n"
              << "replug: after  " << quon::soak::describeCounts(after) << std::endl;
    EXPECT_EQ(quon::soak::describeGrowth(before, after), "") << "threads: " << quon::soak::threadNames();
    EXPECT_LT(memory.growth(), 256u << 10) << "heap growth in bytes over " << cycles << " cycles";
    EXPECT_EQ(events.Seen().size(), 2 * cycles + 2) << "events after the last replug";
}

}  // namespace
