// The port's log of writes as node maps read it: each reader its own cursor,
// and a reader that fell behind what the log keeps forgets everything.
#include "PortWriteLog.h"

#include <gtest/gtest.h>

using GenApi::PortWriteLog;

namespace {

TEST(PortWriteLogTest, ReadersGetWhatCameSinceTheirCursor)
{
    PortWriteLog log;
    uint64_t early = log.End();
    log.Record(0x10, 4);
    uint64_t late = log.End();
    log.RecordEverything();
    log.Record(0x20, 8);
    using Write = PortWriteLog::Write;
    EXPECT_EQ(log.Since(early), (std::vector<Write>{{0x10, 4, false}, {0, 0, true}, {0x20, 8, false}}));
    EXPECT_EQ(log.Since(early), std::vector<Write>{}) << "the cursor moved to the end";
    EXPECT_EQ(log.Since(late), (std::vector<Write>{{0, 0, true}, {0x20, 8, false}}));

    // Far behind: the writes no longer kept count as one that changed everything.
    uint64_t behind = log.End();
    for (int i = 0; i < 300; ++i)
        log.Record(static_cast<uint64_t>(i) * 4, 4);
    const auto writes = log.Since(behind);
    ASSERT_FALSE(writes.empty());
    EXPECT_TRUE(writes.front().everything);
    EXPECT_EQ(writes.back(), (Write{299 * 4, 4, false}));
    EXPECT_EQ(behind, log.End());
}

}  // namespace
