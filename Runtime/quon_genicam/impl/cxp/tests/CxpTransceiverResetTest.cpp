// A receive-transceiver reset whose done bit never comes fails the bit-rate
// change that runs it, instead of passing as done and failing later as a
// link that does not lock.
#include "CxpBringUpRig.h"
#include "CxpPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quon::genicam::testing {
namespace {

TEST(CxpTransceiverReset, ResetThatNeverCompletesFailsTheBitRateChange)
{
    // Core 6: the rate code and its done bit, then the receiver's status bit
    // after the reset (missing from the second design: it never comes).
    const std::vector<std::string> rate = {"CxpTransceiverGtxSetBitRate_0", "CxpTransceiverGtxSetBitRateDone"};
    struct Case {
        const char* name;
        bool receiverStatus;
        int32_t result;
    };
    for (const Case& c : {Case{"ResetDone", true, 0}, Case{"ResetNeverDone", false, -1997}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> registers = rate;
        if (c.receiverStatus)
            registers.push_back("CxpTransceiverRxStatus");
        Board board(kQuadB, writeDesign(c.name, 1875, registers), 1875);
        CCxpPort port(0, 6, board.device(), board.hap());
        EXPECT_EQ(port.SetDownlinkBitRate(1250), c.result);
    }
}

}  // namespace
}  // namespace quon::genicam::testing
