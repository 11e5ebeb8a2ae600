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

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quon::genicam {
namespace {

using templates::patterns::LibraryInitController;
using testing::ScriptedController;

// Follows the library's use count while boards are made, refused and freed through the linked-in
// exports, with a scripted controller in place of the real ones. An init takes one use and a board
// another; a board call made before any init also initialises the library, and that use stays
// until a GenICamDeinit. The fixture requires a count of zero at the start and gives back what a
// test leaves, so each test can state absolute counts. Some tests also read the captured log
// records, and the last one forks to try inherited handles in a child process.
int32_t uses() { return LibraryInitController::useCount(); }

std::unique_ptr<IControllerInterface> scriptedController(BoardLinkType type, QHalDevice*, HapDesign*, uint32_t)
{
    // No controller for a board without a link type; the init then answers -1011, as the test with
    // board 1 expects.
    if (type == BoardLinkType::None)
        return nullptr;
    auto controller = std::make_unique<ScriptedController>(4);
    // Three of the four ports are connected but they make two cameras: ports 0 and 1 share the
    // first argument 0, and port 2 has 1. The count of 2 at the end of the fork test rests on
    // this.
    controller->port(0).Connect(0, 0);
    controller->port(1).Connect(0, 1);
    controller->port(2).Connect(1, 0, 3125);
    return controller;
}

// A grabber record as genicam reads it: the device of a simulated board.
struct SimulatedGrabber {
    // The rest of the record stays zero from its initialiser. The object owns the device, so a
    // board made on it has to be freed before the grabber goes out of scope.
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
        // A count left over from elsewhere would falsify every number below, so the test body is
        // skipped then. TearDown still runs and brings the count back to zero for the next test.
        ASSERT_EQ(uses(), 0);
        OverrideBoardControllers(scriptedController);
    }
    void TearDown() override
    {
        // The override is shared by the whole process, so it is taken back even when the test has
        // set another one.
        OverrideBoardControllers(nullptr);
        // A test that stops at a failed assertion may leave several uses; each call gives back
        // one.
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
    // Had the count gone to -1, the next init would only bring it to 0 and the library would not
    // count as initialised.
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
    // One use from the init and one from the board.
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
    // The application made no init, yet there are two uses: the implicit init and the board
    // itself. Freeing the board gives back only the second.
    EXPECT_EQ(uses(), 2);
    Qgc_freeBoard(board);
    EXPECT_EQ(uses(), 1) << "the library stays initialised";
    GenICamDeinit();
    EXPECT_EQ(uses(), 0) << "the implicit init ends with the last release, not below zero";
}

TEST_F(Lifecycle, FailedBoardsGiveTheirUseBack)
{
    SimulatedGrabber unknownType(1);
    // A made-up address that is never followed. It tells the two kinds of failure apart: a
    // variable left as it was and one set to null.
    QgcBoardHandle* board = reinterpret_cast<QgcBoardHandle*>(0x1234);
    // Without an earlier init the library initialises itself and stays so.
    EXPECT_EQ(Qgc_initBoardEx(nullptr, 0, &board, 1, 0), -1991);
    EXPECT_EQ(board, reinterpret_cast<QgcBoardHandle*>(0x1234)) << "a failed check leaves the variable";
    // The count went from 0 to 1 and not to 2: the implicit init stays although the board failed.
    // The later failures find the library initialised and leave the count at 1, so a single deinit
    // ends it.
    EXPECT_EQ(uses(), 1);
    EXPECT_EQ(Qgc_initBoardEx(&unknownType.record, 0, &board, 1, 0), -1011);
    // Unlike the failed argument check above, this failure comes after the arguments were
    // accepted, and by then the variable has been cleared.
    EXPECT_EQ(board, nullptr);
    EXPECT_EQ(uses(), 1);
    SimulatedGrabber cxp(0);
    // With nowhere to store the handle, the call must fail before it keeps a board that nobody
    // could free.
    EXPECT_EQ(Qgc_initBoardEx(&cxp.record, 0, nullptr, 1, 0), -1991);
    EXPECT_EQ(uses(), 1);
    GenICamDeinit();
    EXPECT_EQ(uses(), 0);
}

// Stands for a controller whose start fails with an exception. The exception must not leave the
// exported function; the caller gets a code and the log gets the exception's text.
std::unique_ptr<IControllerInterface> throwingController(BoardLinkType, QHalDevice*, HapDesign*, uint32_t)
{
    throw std::runtime_error("can not open the requested lock");
}

TEST_F(Lifecycle, AControllerThatCannotStartLeavesNoBoard)
{
    testing::LogCapture capture;
    // Replaces the controller set by the fixture, and has to come before the init of the board,
    // which is when the controller is made.
    OverrideBoardControllers(throwingController);
    SimulatedGrabber grabber(0);
    GenICamInit();
    QgcBoardHandle* board = reinterpret_cast<QgcBoardHandle*>(0x1234);
    EXPECT_EQ(Qgc_initBoardEx(&grabber.record, 0, &board, 1, 0), -40018);
    EXPECT_EQ(board, nullptr);
    // Only the application's own init is left; the use meant for the board was given back on the
    // way out of the exception.
    EXPECT_EQ(uses(), 1);
    const auto texts = capture.texts();
    // The one record is the error itself, which carries the exception's text after the fixed
    // words.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("|Board initialization failed: can not open the requested lock"), std::string::npos)
        << texts[0];
    GenICamDeinit();
}

TEST_F(Lifecycle, TheBoardMayOutliveTheApplicationsLastDeinit)
{
    testing::LogCapture capture("quon.genicam.lib=1,*=7");
    SimulatedGrabber grabber(0);
    GenICamInit();
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoardEx(&grabber.record, 0, &board, 1, 0), 0);
    GenICamDeinit();
    // The remaining use is the board's, so the library stays up for it after the application has
    // let go.
    EXPECT_EQ(uses(), 1);
    Qgc_freeBoard(board);  // the last use: board, records and loggers go in that order
    EXPECT_EQ(uses(), 0);
    const auto texts = capture.texts();
    ASSERT_FALSE(texts.empty());
    // The Leaving record is written after the board is gone, so logging has to survive until the
    // very end of the call that drops the last use.
    EXPECT_NE(texts.back().find("|Leaving Qgc_freeBoard"), std::string::npos);
}

TEST_F(Lifecycle, InitBoardTracesTheGrabberAndTheNewBoard)
{
    testing::LogCapture capture("quon.genicam.lib=1,*=7");
    SimulatedGrabber grabber(0);
    QgcBoardHandle* board = nullptr;
    // Called through the short form, but the trace names Qgc_initBoardEx: the short form hands
    // over to it with a port mask of 65535, which is 0xFFFF, all 16 low bits.
    ASSERT_EQ(Qgc_initBoard(&grabber.record, 0, &board), 0);
    Qgc_freeBoard(board);
    const auto texts = capture.texts();
    // Two records for the init and two for the free at the least; only the first two are matched.
    ASSERT_GE(texts.size(), 4u);
    // The grabber part is the same on entering and leaving. The type b63 is 2915 in hexadecimal,
    // while the mask is decimal.
    const std::string grabberText = "handle=\\(struct Zu_Struct_s const \\*\\)[0-9A-F]{16},board-index=0,"
                                    "board-serial=[0-9a-f]+,board-type=b63,port-mask=65535,"
                                    "handle=\\(struct Zu_Struct_s \\*\\)[0-9A-F]{16}";
    const std::string header = "source-file=Runtime/quon_genicam/impl/genicam/LifecycleExports.cpp,"
                                "source-line=[0-9]+,thread-id=[0-9]+";
    EXPECT_TRUE(std::regex_match(texts[0], std::regex(header + "," + grabberText + "\\|Entering Qgc_initBoardEx")))
        << texts[0];
    // The leaving record puts the new board's handle and the return code ahead of the grabber
    // part.
    EXPECT_TRUE(std::regex_match(texts[1], std::regex(header + ",handle=\\(struct QgcBoardHandle \\*\\)[0-9A-F]{16}"
                                                               ",return=0," +
                                                      grabberText + "\\|Leaving Qgc_initBoardEx")))
        << texts[1];
}

// A fork child owns none of the boards and cameras it inherited: their
// threads and locks are its parent's. Every call on them is refused as a null
// handle is, at once, and freeing the board neither waits for the parent's
// monitor thread nor touches the parent's board.
TEST_F(Lifecycle, AForkChildsCallsOnInheritedHandlesAreRefusedAtOnce)
{
    SimulatedGrabber grabber(0);
    GenICamInit();
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoardEx(&grabber.record, 0, &board, 0xF, 0), 0);
    // The scan comes before the fork, so the child inherits a real camera handle along with the
    // board.
    ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 0), 0);
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 0, &camera), 0);
    ASSERT_NE(camera, nullptr);

    // The codes for an invalid board handle and an invalid camera handle. Which one a call gives
    // does not follow from its handle: the link, property and parameter file calls take a camera
    // but answer with the board's code.
    constexpr int32_t kBoard = -1001;
    constexpr int32_t kCamera = -1000;
    struct Row {
        const char* call;
        int32_t expected;
        std::function<int32_t()> run;
    };
    // The rows capture these variables by reference. The child writes to its own copy of the
    // memory, so nothing it stores shows up in the parent.
    QgcCameraHandle* found = nullptr;
    int64_t integer = 0;
    double real = 0;
    bool flag = false;
    const char* text = nullptr;
    uint32_t word = 0;
    uint32_t length = 4;
    char bytes[16] = {};
    int32_t type = 0;
    // The table is built before the fork, so the child only has to run it. Calls that return a
    // count, a flag or a pointer have no error code to give and are expected to answer 0. Freeing
    // the board comes last, so that the other rows still hold a handle that has not been freed.
    const std::vector<Row> rows = {
        {"scanPorts", kBoard, [&] { return Qgc_scanPorts(board, 0xF, 0, 0); }},
        {"scanPortsEx", kBoard, [&] { return Qgc_scanPortsEx(board, 0xF, 0, 0, 0); }},
        {"getCamera", kBoard, [&] { return Qgc_getCamera(board, 0, &found); }},
        {"getCameraByIndex", kBoard, [&] { return Qgc_getCameraByIndex(board, 0, &found); }},
        {"getCameraCount", 0, [&] { return Qgc_getCameraCount(board); }},
        {"isCameraAvailable", 0, [&] { return Qgc_isCameraAvailable(board, 0); }},
        {"isCameraAvailableAtIndex", 0, [&] { return Qgc_isCameraAvailableAtIndex(board, 0); }},
        {"getCameraInfo", 0, [&] { return Qgc_getCameraInfo(camera) ? 1 : 0; }},
        {"updateCameraInfos", kBoard, [&] { return Qgc_updateCameraInfos(camera); }},
        {"RegisterEventCallback", kBoard, [&] { return Qgc_RegisterEventCallback(board, nullptr, nullptr); }},
        {"getBoardPropertyWithType", kBoard,
         [&] { return Qgc_getBoardPropertyWithType(board, "x", &word, 0, nullptr); }},
        {"setBoardPropertyWithType", kBoard,
         [&] { return Qgc_setBoardPropertyWithType(board, "x", &word, 0, nullptr); }},
        {"getCameraPropertyWithType", kBoard,
         [&] { return Qgc_getCameraPropertyWithType(camera, "x", &word, &type, nullptr); }},
        {"setCameraPropertyWithType", kBoard,
         [&] { return Qgc_setCameraPropertyWithType(camera, "x", &word, 0, nullptr); }},
        {"powerSwitch", kBoard, [&] { return Qgc_powerSwitch(board, 1); }},
        {"powerSwitchExt", kBoard, [&] { return Qgc_powerSwitchExt(board, 1, 1); }},
        {"LinkConnect", kBoard, [&] { return Qgc_LinkConnect(board, camera); }},
        {"LinkDisconnect", kBoard, [&] { return Qgc_LinkDisconnect(camera); }},
        {"CxpConnect", kBoard, [&] { return Qgc_CxpConnect(board, camera); }},
        {"CxpDisconnect", kBoard, [&] { return Qgc_CxpDisconnect(camera); }},
        {"connectCamera", kCamera, [&] { return Qgc_connectCamera(camera); }},
        {"connectCameraWithExternalXml", kCamera, [&] { return Qgc_connectCameraWithExternalXml(camera, "x.xml"); }},
        {"disconnectCamera", kCamera, [&] { return Qgc_disconnectCamera(camera); }},
        {"loadCameraXml", kCamera, [&] { return Qgc_loadCameraXml(camera); }},
        {"getGenICamXML", kCamera, [&] { return Qgc_getGenICamXML(camera, nullptr, &length); }},
        {"setGenICamXML", kCamera, [&] { return Qgc_setGenICamXML(camera, "<x/>", 0); }},
        {"getIntegerValue", kCamera, [&] { return Qgc_getIntegerValue(camera, "Width", &integer); }},
        {"getFloatValue", kCamera, [&] { return Qgc_getFloatValue(camera, "Gain", &real); }},
        {"getBooleanValue", kCamera, [&] { return Qgc_getBooleanValue(camera, "Flag", &flag); }},
        {"getStringValue", kCamera, [&] { return Qgc_getStringValue(camera, "Name", &text); }},
        {"getEnumerationValue", kCamera, [&] { return Qgc_getEnumerationValue(camera, "Mode", &integer); }},
        {"getEnumerationValueAsString", kCamera,
         [&] { return Qgc_getEnumerationValueAsString(camera, "Mode", &text); }},
        {"setIntegerValue", kCamera, [&] { return Qgc_setIntegerValue(camera, "Width", 1); }},
        {"setFloatValue", kCamera, [&] { return Qgc_setFloatValue(camera, "Gain", 1); }},
        {"setBooleanValue", kCamera, [&] { return Qgc_setBooleanValue(camera, "Flag", 1); }},
        {"setStringValue", kCamera, [&] { return Qgc_setStringValue(camera, "Name", "x"); }},
        {"setEnumerationValue", kCamera, [&] { return Qgc_setEnumerationValue(camera, "Mode", "x"); }},
        {"executeCommand", kCamera, [&] { return Qgc_executeCommand(camera, "Go"); }},
        {"isCommandDone", kCamera, [&] { return Qgc_isCommandDone(camera, "Go", &word); }},
        {"startAcquisition", kCamera, [&] { return Qgc_startAcquisition(camera, 0); }},
        {"stopAcquisition", kCamera, [&] { return Qgc_stopAcquisition(camera, 0); }},
        {"memoryReadFromCamera", kCamera, [&] { return Qgc_memoryReadFromCamera(camera, bytes, 0, 4); }},
        {"memoryReadFromCameraWithTimeout", kCamera,
         [&] { return Qgc_memoryReadFromCameraWithTimeout(camera, bytes, 0, 4, 10); }},
        {"stringReadFromCamera", kCamera, [&] { return Qgc_stringReadFromCamera(camera, bytes, 0, 4); }},
        {"memoryWriteToCamera", kCamera, [&] { return Qgc_memoryWriteToCamera(camera, bytes, 0, 4); }},
        {"memoryWriteToCameraWithTimeout", kCamera,
         [&] { return Qgc_memoryWriteToCameraWithTimeout(camera, bytes, 0, 4, 10); }},
        {"registerReadFromCamera", kCamera, [&] { return Qgc_registerReadFromCamera(camera, &word, 0); }},
        {"registerWriteToCamera", kCamera, [&] { return Qgc_registerWriteToCamera(camera, 1, 0); }},
        {"DirectRegisterRead", kBoard, [&] { return Qgc_DirectRegisterRead(board, 0, 0, &word); }},
        {"DirectRegisterRead64", kBoard, [&] { return Qgc_DirectRegisterRead64(board, 0, 0, &word); }},
        {"DirectRegisterWrite", kBoard, [&] { return Qgc_DirectRegisterWrite(board, 0, 0, 1, 0); }},
        {"DirectRegisterWrite64", kBoard, [&] { return Qgc_DirectRegisterWrite64(board, 0, 0, 1, 0); }},
        {"DirectRegisterReadMem", kBoard, [&] { return Qgc_DirectRegisterReadMem(board, 0, 0, bytes, &length); }},
        {"DirectRegisterReadMem64", kBoard,
         [&] { return Qgc_DirectRegisterReadMem64(board, 0, 0, bytes, &length); }},
        {"DirectRegisterReadMemWithTimeOut", kBoard,
         [&] { return Qgc_DirectRegisterReadMemWithTimeOut(board, 0, 0, bytes, &length, 10); }},
        {"DirectRegisterReadMemWithTimeOut64", kBoard,
         [&] { return Qgc_DirectRegisterReadMemWithTimeOut64(board, 0, 0, bytes, &length, 10); }},
        {"DirectRegisterWriteMem", kBoard, [&] { return Qgc_DirectRegisterWriteMem(board, 0, 0, bytes, 4); }},
        {"DirectRegisterWriteMem64", kBoard, [&] { return Qgc_DirectRegisterWriteMem64(board, 0, 0, bytes, 4); }},
        {"DirectRegisterWriteMemWithTimeOut", kBoard,
         [&] { return Qgc_DirectRegisterWriteMemWithTimeOut(board, 0, 0, bytes, 4, 10); }},
        {"DirectRegisterWriteMemWithTimeOut64", kBoard,
         [&] { return Qgc_DirectRegisterWriteMemWithTimeOut64(board, 0, 0, bytes, 4, 10); }},
        {"SaveBoardConfiguration", kBoard, [&] { return Qgc_SaveBoardConfiguration(board, "/dev/null"); }},
        {"LoadBoardConfiguration", kBoard, [&] { return Qgc_LoadBoardConfiguration(board, "/dev/null"); }},
        {"SaveCameraParameters", kBoard, [&] { return Qgc_SaveCameraParameters(camera, "/dev/null"); }},
        {"LoadCameraParameters", kBoard, [&] { return Qgc_LoadCameraParameters(camera, "/dev/null", 0); }},
        {"StoreLowLevelLinkProfile", kBoard, [&] { return Qgc_StoreLowLevelLinkProfile(board, "/dev/null"); }},
        {"RestoreLowLevelLinkProfile", kBoard, [&] { return Qgc_RestoreLowLevelLinkProfile(board, "/dev/null"); }},
        {"freeBoard", 0, [&] {
             // The export returns nothing, so the 0 only says that it came back. A call that waits
             // for the parent's monitor thread would never get here, and the deadline in the
             // parent catches that.
             Qgc_freeBoard(board);
             return 0;
         }},
    };
    // A failed expectation in the child would be lost with that process, so the child sends its
    // findings through a pipe and the parent judges them.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Only the calling thread exists in the child. A lock that another thread held at this moment
    // stays locked there, and a join on the monitor thread would have nothing to wait for.
    const pid_t child = ::fork();
    if (child == 0) {
        // The calls that did not answer as they must, by name.
        std::string wrong;
        for (const Row& row : rows)
            if (const int32_t code = row.run(); code != row.expected)
                wrong += std::string(row.call) + " answered " + std::to_string(code) + "; ";
        (void)!::write(pipeEnds[1], wrong.data(), wrong.size());
        ::_exit(0);  // the parent's libraries end in the parent
    }
    ::close(pipeEnds[1]);
    // Polls every 10 ms and not with a blocking wait, so a child stuck in a call costs at most
    // about 30 seconds and not the whole test run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The child is still running at the deadline. It is killed and reaped, while ended keeps its
    // 0, which makes the comparison with the child's id fail below.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    std::string wrong;
    char chunk[256];
    // The read ends at 0 bytes, once no write end is open: the parent closed its own right after
    // the fork, and the child's closed with its exit. As reading starts only after the child has
    // ended, the text has to fit into the pipe's buffer.
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        wrong.append(chunk, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    EXPECT_EQ(ended, child) << "the child hangs after: " << wrong;
    EXPECT_EQ(wrong, "");

    // The parent's board and camera are as they were.
    EXPECT_EQ(Qgc_getCameraCount(board), 2);
    // The same camera pointer as before the fork shows that the child's free reached only its own
    // copy of the board.
    EXPECT_EQ(Qgc_getCamera(board, 0, &found), 0);
    EXPECT_EQ(found, camera);
    Qgc_freeBoard(board);
    GenICamDeinit();
}

}  // namespace
}  // namespace quon::genicam
