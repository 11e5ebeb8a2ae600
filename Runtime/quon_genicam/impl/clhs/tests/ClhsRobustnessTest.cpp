// A Camera Link HS board through the exports when things go wrong: a camera
// that stops answering, lengths near 4 GiB, and an application that frees
// the board from inside its own event callback.
#include "ClhsExportsFixture.h"
#include "HugeBuffer.h"
#include "LogCapture.h"
#include "quon_sim_control.h"

#include <genicam.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace quon::genicam {
namespace {

using namespace std::chrono;
using testing::ClhsExports;

constexpr uint32_t kMasterPort = 1;
constexpr uint32_t kScratch = 0x1000;  // writable camera memory

class ClhsRobustness : public ClhsExports {
protected:
    void SetUp() override
    {
        ClhsExports::SetUp();
        ASSERT_EQ(Qgc_scanPorts(board_, 0x3, 0, 0), 0);
        ASSERT_EQ(Qgc_getCamera(board_, kMasterPort, &camera_), 0);
        ASSERT_NE(camera_, nullptr);
    }
    QgcCameraHandle* camera_ = nullptr;
};

TEST_F(ClhsRobustness, TimeOutZeroEndsOnASilentCameraAndTheBoardFrees)
{
    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t length = 4;
    struct Call {
        const char* name;
        std::function<int32_t()> run;
    };
    const std::vector<Call> calls = {
        {"memory read", [&] { return Qgc_memoryReadFromCameraWithTimeout(camera_, data, kScratch, 4, 0); }},
        {"memory write", [&] { return Qgc_memoryWriteToCameraWithTimeout(camera_, data, kScratch, 4, 0); }},
        {"direct read",
         [&] { return Qgc_DirectRegisterReadMemWithTimeOut(board_, kMasterPort, kScratch, data, &length, 0); }},
        {"direct write",
         [&] { return Qgc_DirectRegisterWriteMemWithTimeOut(board_, kMasterPort, kScratch, data, 4, 0); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        ASSERT_EQ(quonSimClhsClearFaults(0, kMasterPort), 0);
        ASSERT_EQ(quonSimClhsSilent(0, kMasterPort, UINT32_MAX), 0);
        // Each wait for an acknowledge ends after the camera's response
        // time: the request is sent three times, then the call gives up.
        EXPECT_EQ(call.run(), -1602);
        const auto received = rig_.received(kMasterPort);
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[0].flags, 0x4000);
        EXPECT_EQ(received[2].flags, 0xC000);  // resent
    }
    // The camera answers again: the same calls are sent and answered.
    ASSERT_EQ(quonSimClhsSilent(0, kMasterPort, 0), 0);
    for (const Call& call : calls)
        EXPECT_EQ(call.run(), 0) << call.name;
    EXPECT_EQ(rig_.cameraMemory(kMasterPort, kScratch, 4), std::vector<uint8_t>(data, data + 4));

    // Freeing the board does not wait on the silent camera (a hang ends the
    // test at its time-out).
    ASSERT_EQ(quonSimClhsSilent(0, kMasterPort, UINT32_MAX), 0);
    EXPECT_EQ(Qgc_memoryReadFromCameraWithTimeout(camera_, data, kScratch, 4, 0), -1602);
    Qgc_freeBoard(board_);
    board_ = nullptr;
}

// A call whose request cannot be sent (the transmitter reports a send error
// on every attempt) fails, and the camera never carries it out: once the
// transmitter works again the next call of the other kind is the only
// request the camera receives.
TEST_F(ClhsRobustness, ARequestThatFailedToSendIsNotCarriedOutLater)
{
    constexpr uint64_t kUserId = 0x20C0;  // DeviceUserID, 16 bytes
    const char written[16] = "STALE-WRITE";
    uint32_t value = 0;
    auto write = [&] { return Qgc_memoryWriteToCamera(camera_, written, kUserId, 16); };
    auto read = [&] { return Qgc_registerReadFromCamera(camera_, &value, kScratch); };
    struct Case {
        const char* name;
        std::function<int32_t()> failing, following;
        uint16_t followingCommand;
        uint32_t followingWords;  // a read asks in 7 words, a write of 16 bytes in 10
    };
    const Case cases[] = {
        {"failed write, then a read", write, read, 0x0800, 7},
        {"failed read, then a write", read, write, 0x0802, 10},
    };
    const std::vector<uint8_t> userIdBefore = rig_.cameraMemory(kMasterPort, kUserId, 16);
    ASSERT_NE(userIdBefore, std::vector<uint8_t>(written, written + 16));
    for (const Case& c : cases) {  // the write comes last: the read's case checks the memory is unchanged
        SCOPED_TRACE(c.name);
        ASSERT_EQ(quonSimClhsClearFaults(0, kMasterPort), 0);
        // The fault is set on both command channels: which one serves the
        // master link is the controller's choice.
        auto sendError = [](uint32_t bits) {
            for (uint32_t channel = 0; channel < QUON_SIM_CLHS_PORTS; ++channel)
                ASSERT_EQ(quonSimClhsTransmitStuck(0, channel, bits), 0);
        };
        sendError(2);  // bit 1: send error
        EXPECT_EQ(c.failing(), -1602);
        sendError(0);
        EXPECT_TRUE(rig_.received(kMasterPort).empty());
        EXPECT_EQ(rig_.cameraMemory(kMasterPort, kUserId, 16), userIdBefore);

        EXPECT_EQ(c.following(), 0);
        const auto received = rig_.received(kMasterPort);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].command, c.followingCommand);
        EXPECT_EQ(received[0].wordCount, c.followingWords);
        EXPECT_EQ(received[0].flags, 0x4000);  // a first send, not a resend
        if (c.followingCommand == 0x0802) {
            EXPECT_EQ(rig_.cameraMemory(kMasterPort, kUserId, 16), std::vector<uint8_t>(written, written + 16));
        } else {
            const std::vector<uint8_t> word = rig_.cameraMemory(kMasterPort, kScratch, 4);
            EXPECT_EQ(value, uint32_t{word[0]} << 24 | uint32_t{word[1]} << 16 | uint32_t{word[2]} << 8 | word[3]);
            EXPECT_EQ(rig_.cameraMemory(kMasterPort, kUserId, 16), userIdBefore);
        }
    }
}

TEST_F(ClhsRobustness, LengthsNearFourGigabytesGiveACode)
{
    const testing::HugeBuffer buffer;
    ASSERT_TRUE(buffer.ok());
    for (const uint32_t length : {0xFFFFFFFDu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        // The range runs past the camera's address space.
        EXPECT_EQ(Qgc_memoryWriteToCamera(camera_, buffer.get(), 0x10000000, length), -1991);
        EXPECT_EQ(Qgc_memoryReadFromCamera(camera_, buffer.get(), 0x10000000, length), -1991);
        uint32_t asked = length;
        EXPECT_EQ(Qgc_DirectRegisterReadMem(board_, kMasterPort, 0x10000000, buffer.get(), &asked), -1991);
        EXPECT_EQ(Qgc_DirectRegisterWriteMem(board_, kMasterPort, 0x10000000, buffer.get(), length), -1991);
        // A range that fits goes out chunk by chunk; the read-only first
        // chunk ends it.
        EXPECT_EQ(Qgc_memoryWriteToCamera(camera_, buffer.get(), 0, length), -32772);
    }
}

// Camera Link HS reads the camera's identity only when the camera is found.
TEST_F(ClhsRobustness, UpdatingTheIdentityIsNotOffered)
{
    EXPECT_EQ(Qgc_updateCameraInfos(camera_), -2000);
    EXPECT_STREQ(Qgc_getCameraInfo(camera_)->serialNumber, "CLHS-0001");
}

// The board's callback frees the board: refused with a code and a record;
// the board goes on working and frees normally later.
TEST_F(ClhsRobustness, FreeingTheBoardFromItsOwnEventCallbackIsRefused)
{
    struct Context {
        QgcBoardHandle* board;
        std::atomic<int> calls{0};
    } context{board_};
    const testing::LogCapture capture;
    const QgcEventCallback callback = [](QgcBoardHandle* board, int32_t, QgcBoardEvent*, void* c) -> int32_t {
        Qgc_freeBoard(board);
        ++static_cast<Context*>(c)->calls;
        return 0;
    };
    ASSERT_EQ(Qgc_RegisterEventCallback(board_, callback, &context), 0);
    ASSERT_EQ(quonSimSetCameraPresent(0, kMasterPort, false), 0);
    // The board's monitor reports the unplug when it gets to it (a callback
    // that never comes ends the test at its time-out).
    while (context.calls == 0)
        std::this_thread::sleep_for(milliseconds(5));
    const auto failures = capture.failures();
    EXPECT_NE(std::find(failures.begin(), failures.end(), "Board cannot be freed from inside its own event callback"),
              failures.end());
    EXPECT_EQ(Qgc_getCameraCount(board_), 1);
    // Waits for a callback that runs; none follows (the context goes now).
    ASSERT_EQ(Qgc_RegisterEventCallback(board_, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace quon::genicam
