// A CoaXPress camera pulled and plugged back in, as the application hears of
// it through its board event callback: once lost, once up, and the link that
// came back is judged on its own errors from then on.
#include "BoardEvents.h"
#include "CxpCameraRig.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quon::genicam::testing {
namespace {

using namespace std::chrono;

constexpr uint16_t kLinksUp = 101;
constexpr uint16_t kLinksLost = 200;

TEST(CxpLinkReplug, OneLostAndOneUpEventThenNoMore)
{
    CxpCameraBoard rig;
    BoardEvents events;
    ASSERT_EQ(Qgc_RegisterEventCallback(rig.board(), &BoardEvents::Record, &events), 0);

    ASSERT_EQ(quonSimSetCameraPresent(rig.index(), 0, false), 0);
    ASSERT_TRUE(events.WaitFor(1, seconds(30)));
    ASSERT_EQ(quonSimSetCameraPresent(rig.index(), 0, true), 0);
    ASSERT_TRUE(events.WaitFor(2, seconds(30)));

    // From here the receiver counts one error per read of its counter, well
    // within the tolerance: the count tells how often the link monitor (and
    // this test) looked at the link.
    ASSERT_EQ(quonSimCxpLinkErrors(rig.index(), 0, 0, 1), 0);
    uint32_t port = 0;
    int32_t count = 0;
    int ownReads = 0;
    const bool polled = within(seconds(60), [&] {
        ++ownReads;
        EXPECT_EQ(Qgc_getBoardPropertyWithType(rig.board(), "CxpTransceiverNotInTable", &count, QGC_PROPERTY_INT32,
                                               &port), 0);
        return count - ownReads >= 35;
    });
    ASSERT_TRUE(polled) << "the link monitor polled " << count - ownReads << " times";
    EXPECT_EQ(events.Seen(), (std::vector<BoardEvents::Event>{{kLinksLost, 1}, {kLinksUp, 1}}));
}

}  // namespace
}  // namespace quon::genicam::testing
