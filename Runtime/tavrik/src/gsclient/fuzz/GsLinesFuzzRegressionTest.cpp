// Findings of the event-line fuzz target, with their exact expectations.
#include "GsCameraConnection.h"
#include "GsFrozenRecords.h"
#include "GsServiceConnection.h"
#include "GsServiceConnectionD.h"
#include "LibraryInitController.h"

#include <gtest/gtest.h>

using namespace quon::gsclient;

namespace {

// A board removed while an applet still names it, and a camera removed while
// a port group still names it: the snapshot leaves the gone ones out instead
// of handing the application a null entry in its arrays.
TEST(GsLinesFuzzRegression, SnapshotLeavesOutLinksToRemovedResources)
{
    quon::templates::patterns::LibraryInitController use;
    auto connection = GsServiceConnection::create();
    auto& d = connection->d();
    for (const char* line : {"0 - uid 0x5 type 0x1 parent 0xffffffffffffffff", "0 - uid 0x6 type 0x4 parent 0x5",
                             "0 - uid 0x7 type 0x3 parent 0xffffffffffffffff", "0 - uid 0xa type 0x2 parent 0x5",
                             "3 - source 0x6 target 0x7 flags 0x1", "3 - source 0x5 target 0xa flags 0x1",
                             "2 - uid 0x7", "2 - uid 0x5"})
        d.dispatchServiceEvent(line);

    GsFrozenState frozen;
    frozen.freeze(d.state);
    const FrozenRoot* root = frozen.root();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->boardCount, 0u);
    EXPECT_EQ(root->cameraCount, 0u);
    ASSERT_EQ(root->appletCount, 1u);
    EXPECT_EQ(root->applets[0]->boardCount, 0u) << "the removed board is not named";
    // The port group is reachable from nowhere now; its own record stays live.
    auto portGroup = std::static_pointer_cast<PortGroup>(d.resources.at(6));
    EXPECT_EQ(portGroup->cameras.size(), 1u) << "the live tree keeps its expired link";
}

}  // namespace
