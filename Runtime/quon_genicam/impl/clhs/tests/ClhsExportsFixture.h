#pragma once
// A board object on simulated board 0 of ClhsRig (a camera whose master link
// is on port 1 and whose extension link is on port 0, zipped description
// first), made through Qgc_initBoardEx, and its board events.
#include "BoardEvents.h"
#include "ClhsRig.h"
#include "LibraryInitController.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

namespace quon::genicam::testing {

class ClhsExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        record_.device = rig_.device();
        record_.hapHandle = rig_.hap();
        record_.boardIndex = 0;
        ASSERT_EQ(Qgc_initBoardEx(&record_, 0, &board_, 0x3, 0), 0);
        ASSERT_NE(board_, nullptr);
    }
    void TearDown() override
    {
        Qgc_freeBoard(board_);
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
    ClhsRig rig_{0};
    BoardEvents events_;  // outlives the board: its monitor may call until Qgc_freeBoard
    Zu_Struct_s record_{};
    QgcBoardHandle* board_ = nullptr;
};

}  // namespace quon::genicam::testing
