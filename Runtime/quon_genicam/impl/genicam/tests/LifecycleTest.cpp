// The library's use count through init, board and deinit sequences, and
// board handles on the simulated board (board 0: a CoaXPress 2915, board 1:
// a 2911 that no controller serves). The exports are linked in, so the test
// reads the library's own use count.
#include "BoardControllers.h"
#include "LibraryInitController.h"
#include "LogCapture.h"
#include "ScriptedBoard.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>
#include <regex>

namespace quon::genicam {
namespace {

using templates::patterns::LibraryInitController;
using testing::ScriptedController;

int32_t uses() { return LibraryInitController::useCount(); }

std::unique_ptr<IControllerInterface> scriptedController(BoardLinkType type, QHalDevice*, HapDesign*, uint32_t)
{
    if (type == BoardLinkType::None)
        return nullptr;
    auto controller = std::make_unique<ScriptedController>(4);
    controller->port(0).Connect(0, 0);
    controller->port(1).Connect(0, 1);
    controller->port(2).Connect(1, 0, 3125);
    return controller;
}

// A grabber record as genicam reads it: the device of a simulated board.
struct SimulatedGrabber {
    explicit SimulatedGrabber(int board)
    {
        record.device = QHalInitDevice(board);
        record.boardIndex = board;
    }
    ~SimulatedGrabber() { QHalFreeDevice(record.device); }
    Zu_Struct_s record{};
};

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(uses(), 0);
        OverrideBoardControllers(scriptedController);
    }
    void TearDown() override
    {
        OverrideBoardControllers(nullptr);
        while (uses() > 0)
            GenICamDeinit();
    }
};

TEST_F(Lifecycle, InitAndDeinitCountUses)
{
    GenICamInit();
    EXPECT_EQ(uses(), 1);
    GenICamInit();
    EXPECT_EQ(uses(), 2);
    GenICamDeinit();
    EXPECT_EQ(uses(), 1);
    GenICamDeinit();
    EXPECT_EQ(uses(), 0);
    // A release without a use is ignored: the next init is a first use again.
    GenICamDeinit();
    EXPECT_EQ(uses(), 0);
    GenICamInit();
    EXPECT_EQ(uses(), 1);
    GenICamDeinit();
}

TEST_F(Lifecycle, ABoardTakesAUse)
{
    SimulatedGrabber grabber(0);
    GenICamInit();
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoardEx(&grabber.record, 0, &board, 0xF, 0), 0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(uses(), 2);
    Qgc_freeBoard(board);
    EXPECT_EQ(uses(), 1);
    GenICamDeinit();
    EXPECT_EQ(uses(), 0);
}

TEST_F(Lifecycle, TheFirstBoardInitialisesTheLibraryForTheApplication)
{
    SimulatedGrabber grabber(0);
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoard(&grabber.record, 1, &board), 0);
    EXPECT_EQ(uses(), 2);
    Qgc_freeBoard(board);
    EXPECT_EQ(uses(), 1) << "the library stays initialised";
    GenICamDeinit();
    EXPECT_EQ(uses(), 0) << "the implicit init ends with the last release, not below zero";
}

TEST_F(Lifecycle, FailedBoardsGiveTheirUseBack)
{
    SimulatedGrabber unknownType(1);
    QgcBoardHandle* board = reinterpret_cast<QgcBoardHandle*>(0x1234);
    // Without an earlier init the library initialises itself and stays so.
    EXPECT_EQ(Qgc_initBoardEx(nullptr, 0, &board, 1, 0), -1991);
    EXPECT_EQ(board, reinterpret_cast<QgcBoardHandle*>(0x1234)) << "a failed check leaves the variable";
    EXPECT_EQ(uses(), 1);
    EXPECT_EQ(Qgc_initBoardEx(&unknownType.record, 0, &board, 1, 0), -1011);
    EXPECT_EQ(board, nullptr);
    EXPECT_EQ(uses(), 1);
    SimulatedGrabber cxp(0);
    EXPECT_EQ(Qgc_initBoardEx(&cxp.record, 0, nullptr, 1, 0), -1991);
    EXPECT_EQ(uses(), 1);
    GenICamDeinit();
    EXPECT_EQ(uses(), 0);
}

TEST_F(Lifecycle, TheBoardMayOutliveTheApplicationsLastDeinit)
{
    testing::LogCapture capture("quon.genicam.lib=1,*=7");
    SimulatedGrabber grabber(0);
    GenICamInit();
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoardEx(&grabber.record, 0, &board, 1, 0), 0);
    GenICamDeinit();
    EXPECT_EQ(uses(), 1);
    Qgc_freeBoard(board);  // the last use: board, records and loggers go in that order
    EXPECT_EQ(uses(), 0);
    const auto texts = capture.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.back().find("|Leaving Qgc_freeBoard"), std::string::npos);
}

TEST_F(Lifecycle, InitBoardTracesTheGrabberAndTheNewBoard)
{
    testing::LogCapture capture("quon.genicam.lib=1,*=7");
    SimulatedGrabber grabber(0);
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoard(&grabber.record, 0, &board), 0);
    Qgc_freeBoard(board);
    const auto texts = capture.texts();
    ASSERT_GE(texts.size(), 4u);
    const std::string grabberText = "handle=\\(struct Zu_Struct_s const \\*\\)[0-9A-F]{16},board-index=0,"
                                    "board-serial=[0-9a-f]+,board-type=b63,port-mask=65535,"
                                    "handle=\\(struct Zu_Struct_s \\*\\)[0-9A-F]{16}";
    const std::string header = "source-file=Runtime/quon_genicam/impl/genicam/LifecycleExports.cpp,"
                                "source-line=[0-9]+,thread-id=[0-9]+";
    EXPECT_TRUE(std::regex_match(texts[0], std::regex(header + "," + grabberText + "\\|Entering Qgc_initBoardEx")))
        << texts[0];
    EXPECT_TRUE(std::regex_match(texts[1], std::regex(header + ",handle=\\(struct QgcBoardHandle \\*\\)[0-9A-F]{16}"
                                                               ",return=0," +
                                                      grabberText + "\\|Leaving Qgc_initBoardEx")))
        << texts[1];
}

}  // namespace
}  // namespace quon::genicam
