#pragma once
// A board handle made through Qgc_initBoardEx on a scripted controller: the
// fixture makes the controller with `make` (which scripts its ports), keeps a
// pointer to it and frees board and library uses after the test.
#include "BoardControllers.h"
#include "LibraryInitController.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>
#include <memory>

namespace quon::genicam::testing {

template <class Controller, std::unique_ptr<Controller> (*make)()>
class ScriptedBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OverrideBoardControllers(&Make);
        record.device = QHalInitDevice(0);
        ASSERT_EQ(Qgc_initBoardEx(&record, 0, &board, 0xF, 0), 0);
        controller = made_;
    }
    void TearDown() override
    {
        Qgc_freeBoard(board);
        QHalFreeDevice(record.device);
        OverrideBoardControllers(nullptr);
        while (templates::patterns::LibraryInitController::useCount() > 0)
            GenICamDeinit();
    }

    Zu_Struct_s record{};
    QgcBoardHandle* board = nullptr;
    Controller* controller = nullptr;

private:
    static std::unique_ptr<IControllerInterface> Make(BoardLinkType, QHalDevice*, HapDesign*, uint32_t)
    {
        std::unique_ptr<Controller> controller = make();
        made_ = controller.get();
        return controller;
    }
    static inline Controller* made_ = nullptr;
};

}  // namespace quon::genicam::testing
