#pragma once
// A board object through Qgc_initBoardEx on one of the simulated Camera Link
// boards of ClRig.h, with a design of the registers a test names.
#include "ClRig.h"
#include "LibraryInitController.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quon::genicam::testing {

class ClBoardExports : public ::testing::Test {
protected:
    void SetUp() override { cltest::useSimulatedBoards("quon-sim-cl-exports-test.json"); }
    void TearDown() override
    {
        close();
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }
    // A board object on a grabber of that board with a design of these
    // registers ("AACamPortConfig" set to portConfig).
    int32_t open(uint32_t index, const std::vector<std::string>& registers, uint64_t portConfig = 0)
    {
        close();
        quonSimResetBoard(index);
        record_ = Zu_Struct_s{};
        record_.device = QHalInitDevice(static_cast<int>(index));
        record_.hapHandle = cltest::designWithRegisters(registers);
        if (int r = HapGetRegisterByName(record_.hapHandle, "AACamPortConfig"); r > 0)
            QHalRegisterWrite(record_.device, r, portConfig);
        return Qgc_initBoardEx(&record_, 0, &board_, 0xF, 0);
    }
    void close()
    {
        if (board_)
            Qgc_freeBoard(board_);
        board_ = nullptr;
        if (record_.hapHandle)
            HapUnloadHapFile(record_.hapHandle);
        if (record_.device)
            QHalFreeDevice(record_.device);
        record_ = Zu_Struct_s{};
    }

    Zu_Struct_s record_{};
    QgcBoardHandle* board_ = nullptr;
};

}  // namespace quon::genicam::testing
