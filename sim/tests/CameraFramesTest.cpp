// Channels fed by a camera port: the camera on the connector sends the
// frames, in its own size, pixel format and frame rate, cropped to the
// channel's region, and only while it acquires.
#include "SimHal.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using quon::sim::CameraFrame;
using quon::sim::CameraSettings;
using quon::sim::FrameSettings;

// Board 0 has the CoaXPress camera on its connector; board 1 none.
void useCameraBoards()
{
    // The lambda runs once per process, on the first call, so the board file is written and
    // QUON_SIM_CONFIG set a single time however many tests run. SetUp calls this before it asks
    // for the library, so the variable already names the file by then.
    static const bool done = [] {
        const char* runtime = std::getenv("QUON_RUNTIME_DIR");
        const std::filesystem::path dir = runtime ? runtime : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(dir);
        const auto path = dir / "camera-frames-boards.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the environment points to it.
        std::ofstream(path) << R"({ "boards": [
  { "index": 0, "type": 2915, "cameras": [ { "port": 0 } ] },
  { "index": 1, "type": 2915 } ] })";
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        return true;
    }();
    (void)done;
}

// Register addresses in the camera. kFrameRate takes eight bytes and goes through writeCameraRate;
// the others take four and go through writeCamera.
constexpr uint32_t kWidth = 0x6000, kHeight = 0x6004, kOffsetX = 0x6008, kOffsetY = 0x600C, kPixelFormat = 0x6010,
                   kFrameRate = 0x6020, kTriggerMode = 0x6028, kStart = 0x602C, kStop = 0x6030;
constexpr uint32_t kMono8 = 0x01080001, kMono12 = 0x01100005, kMono16 = 0x01100007;
constexpr int kAckDone = 1;
// Room for the camera cases below, the largest of which stores 320 x 200 x 1 = 64000 bytes.
constexpr size_t kBufferBytes = 1 << 20;

// Returns the acknowledge code, which callers compare with kAckDone. The bytes are swapped because
// the camera's registers are big-endian: a width of 1024, 0x00000400, leaves as 00 00 04 00.
int writeCamera(uint32_t board, uint32_t address, uint32_t value)
{
    const uint32_t be = __builtin_bswap32(value);
    return quonSimCxpCommandWrite(board, 0, address, &be, 4);
}

// The double is copied into an integer bit for bit, since the swap works on integers and a pointer
// cast would break the aliasing rules. 1000 Hz is 0x408F400000000000 and leaves as 40 8F 40 and
// five zero bytes.
int writeCameraRate(uint32_t board, double hz)
{
    uint64_t raw;
    std::memcpy(&raw, &hz, 8);
    raw = __builtin_bswap64(raw);
    return quonSimCxpCommandWrite(board, 0, kFrameRate, &raw, 8);
}

// Each test starts with both boards reset, a device open on each, and board 0's camera powered
// with its link locked but not yet acquiring. Board 1 gets the same channel settings and has no
// camera to compare with.
class CameraFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before halLibrary(), so that the simulation finds the board file named.
        useCameraBoards();
        quon::sim::testing::halLibrary();
        for (uint32_t b : {0u, 1u}) {
            ASSERT_EQ(quonSimResetBoard(b), 0);
            devices_[b] = HAL(QHalInitDevice)(static_cast<int>(b));
            ASSERT_NE(devices_[b], nullptr);
        }
        // The camera powered and received at the rate it starts with.
        ASSERT_EQ(HAL(QHalCameraCtrlSetPortPowerState)(devices_[0], 0, 2), 0);
        ASSERT_EQ(HAL(QHalCameraCtrlSetPortDataPathSpeed)(devices_[0], 0, 1250), 0);
        QuonSimCxpLink link{};
        ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
        // With the link known to be locked, a timeout in a test speaks of the acquisition and not
        // of a missing connection.
        ASSERT_EQ(link.locked, 1u);
        channel_.width = 1024;
        channel_.height = 1024;
        // The channel says 1 here, while the board file and the HAL calls number the same camera's
        // port 0.
        channel_.cameraPort = 1;
        quon::sim::setFrameSettings(0, 0, channel_);
        quon::sim::setFrameSettings(1, 0, channel_);
    }
    void TearDown() override
    {
        // The DMA is stopped before its buffer handle is freed. The stop's result is not checked,
        // because a test may already have stopped it. The memory in buffers_ goes later, with the
        // fixture, so it outlives the handle that refers to it.
        for (uint32_t b : {0u, 1u}) {
            if (memory_[b]) {
                HAL(QHalDmaStop)(devices_[b], 0, memory_[b], 0);
                EXPECT_EQ(HAL(QHalFreeVirtualUserBuffer)(devices_[b], memory_[b]), 0);
            }
            EXPECT_EQ(HAL(QHalFreeDevice)(devices_[b]), 0);
        }
    }
    // Buffer i of the handle is buffers_[board][i], so in a run that does not wrap, picture n is
    // found at index n - 1. The vector may move its pointers as it grows, but the arrays they own
    // stay where the library was told they are.
    void makeBuffers(uint32_t board, int count)
    {
        memory_[board] = HAL(QHalGetVirtualUserBuffer)(devices_[board], kBufferBytes * count, count);
        ASSERT_NE(memory_[board], nullptr);
        for (int i = 0; i < count; ++i) {
            buffers_[board].emplace_back(new uint8_t[kBufferBytes]);
            ASSERT_EQ(HAL(QHalAddUserBuffer)(devices_[board], memory_[board], buffers_[board].back().get(),
                                             kBufferBytes, i),
                      0);
        }
    }
    // The start is written last, so the first frame already has the size, format and rate asked
    // for.
    void startCamera(uint32_t width, uint32_t height, uint32_t format, double hz)
    {
        ASSERT_EQ(writeCamera(0, kWidth, width), kAckDone);
        ASSERT_EQ(writeCamera(0, kHeight, height), kAckDone);
        ASSERT_EQ(writeCamera(0, kPixelFormat, format), kAckDone);
        ASSERT_EQ(writeCameraRate(0, hz), kAckDone);
        ASSERT_EQ(writeCamera(0, kStart, 1), kAckDone);
    }
    // Returns the picture number reached, which may be beyond the one asked for, or an error such
    // as QHAL_ERR_TIMEOUT. That is why callers compare with ASSERT_GE.
    int waitFor(int picture, int seconds, uint32_t board = 0)
    {
        return HAL(QHalDmaWaitForBuffer)(devices_[board], 0, picture, memory_[board], seconds);
    }

    QHalDevice* devices_[2] = {};
    dma_mem* memory_[2] = {};
    std::vector<std::unique_ptr<uint8_t[]>> buffers_[2];
    FrameSettings channel_;
};

// The stored frame: size from the camera's frame and the channel's region,
// every byte from the camera's pattern; the tag is the camera's frame number.
TEST_F(CameraFrames, FramesFollowTheCamerasSizeFormatAndTheChannelsRegion)
{
    // First the camera's own frame, then the channel's region and output format, then the stored
    // size worked out by hand.
    struct Case {
        const char* what;
        uint32_t cameraWidth, cameraHeight, offsetX, offsetY, format;
        uint32_t width, height, xOffset, yOffset, outputBits, shift;
        uint32_t storedWidth, storedHeight, bytesPerSample;
    };
    // The stored size is the part of the region that the camera's frame covers. In the third case
    // the region starts at 128, 20 in a frame of 512 x 64, so 512 - 128 = 384 columns and 64 - 20
    // = 44 lines are left of the 512 x 100 asked for.
    const Case cases[] = {
        {"camera smaller than the region", 256, 100, 0, 0, kMono8, 1024, 1024, 0, 0, 0, 0, 256, 100, 1},
        {"region inside the camera's frame", 1024, 768, 0, 0, kMono8, 320, 200, 64, 10, 0, 0, 320, 200, 1},
        {"region past the camera's end", 512, 64, 32, 5, kMono8, 512, 100, 128, 20, 0, 0, 384, 44, 1},
        {"12 bits into 16, left", 160, 40, 0, 0, kMono12, 1024, 1024, 0, 0, 16, 0, 160, 40, 2},
        {"16 bits into 8", 96, 30, 16, 0, kMono16, 1024, 1024, 0, 0, 8, 8, 96, 30, 1},
    };
    makeBuffers(0, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameSettings s = channel_;
        s.width = c.width;
        s.height = c.height;
        s.xOffset = c.xOffset;
        s.yOffset = c.yOffset;
        s.outputBits = c.outputBits;
        s.shift = c.shift;
        quon::sim::setFrameSettings(0, 0, s);
        ASSERT_EQ(writeCamera(0, kOffsetX, c.offsetX), kAckDone);
        ASSERT_EQ(writeCamera(0, kOffsetY, c.offsetY), kAckDone);
        startCamera(c.cameraWidth, c.cameraHeight, c.format, 1000);
        // The expected frame is described from the same numbers, and its size is checked against
        // the hand-worked one before the board delivers anything: 384 x 44 x 1 = 16896 bytes in
        // the third case.
        const CameraFrame frame =
            quon::sim::cameraFrame(s, CameraSettings{c.cameraWidth, c.cameraHeight, c.offsetX, c.offsetY,
                                                     c.format == kMono8 ? 8u : c.format == kMono12 ? 12u : 16u});
        const size_t bytes = size_t{c.storedWidth} * c.storedHeight * c.bytesPerSample;
        ASSERT_EQ(quon::sim::frameBytes(frame), bytes);
        ASSERT_EQ(HAL(QHalDmaStart)(devices_[0], 0, memory_[0], 3, QHAL_DMA_MODE_BLOCKING), 0);
        uint32_t lastTag = 0;
        for (int picture = 1; picture <= 3; ++picture) {
            ASSERT_GE(waitFor(picture, 5), picture);
            const int index = picture - 1;
            ASSERT_EQ(HAL(QHalGetDmaLength)(devices_[0], memory_[0], index), bytes);
            const uint32_t tag = HAL(QHalGetDmaTag)(devices_[0], memory_[0], index);
            // The camera is already running when the DMA starts, so the first tag may be any
            // number; after that the tags need only grow.
            if (picture > 1) {
                EXPECT_GT(tag, lastTag);
            }
            lastTag = tag;
            std::vector<uint8_t> want(bytes);
            quon::sim::renderCameraFrame(frame, tag, want.data(), bytes);
            const uint8_t* got = buffers_[0][index].get();
            ASSERT_EQ(std::memcmp(got, want.data(), bytes), 0) << "picture " << picture;
            if (c.bytesPerSample == 1 && c.shift == 0) {
                // Mono8 as it is: the diagonal through the sensor, one step on per frame.
                const uint32_t origin = c.offsetX + c.xOffset + c.offsetY + c.yOffset;
                // A check that does not lean on renderCameraFrame. In the second case the origin
                // is 64 + 10 = 74, so with tag 3 the first byte is 77. The cast wraps the sum at
                // 256.
                EXPECT_EQ(got[0], static_cast<uint8_t>(origin + tag));
                EXPECT_EQ(got[c.storedWidth * 2 + 5], static_cast<uint8_t>(origin + 5 + 2 + tag));
            }
        }
        HAL(QHalDmaStop)(devices_[0], 0, memory_[0], 0);
        // The next case fills the same three buffers again, so each is given back first.
        for (int index = 0; index < 3; ++index)
            ASSERT_EQ(HAL(QHalUnlockBuffer)(devices_[0], memory_[0], index), 0);
        ASSERT_EQ(writeCamera(0, kStop, 1), kAckDone);
    }
}

TEST_F(CameraFrames, NothingComesWhileTheCameraDoesNotAcquire)
{
    // The picture count of 0 in the start below sets no end: the waits further down go past
    // picture 4, so the four buffers are used again in turn.
    makeBuffers(0, 4);
    ASSERT_EQ(HAL(QHalDmaStart)(devices_[0], 0, memory_[0], 0, QHAL_DMA_MODE_STANDARD), 0);
    EXPECT_EQ(waitFor(1, 1), QHAL_ERR_TIMEOUT);  // powered, but not started

    startCamera(128, 16, kMono8, 500);
    const int reached = waitFor(3, 5);
    ASSERT_GE(reached, 3);
    EXPECT_EQ(HAL(QHalGetDmaLength)(devices_[0], memory_[0], 0), 128u * 16u);

    // Stopped: what was on its way arrives, then nothing more.
    ASSERT_EQ(writeCamera(0, kStop, 1), kAckDone);
    // One frame may still arrive after the stop. If last is 5, picture 6 is allowed and 7 must not
    // come, hence the wait for last + 2.
    const int last = HAL(QHalDmaTestBuffer)(devices_[0], 0, memory_[0]);
    EXPECT_EQ(waitFor(last + 2, 1), QHAL_ERR_TIMEOUT);

    // Started again, then its power switched off: the frames end with it.
    ASSERT_EQ(writeCamera(0, kStart, 1), kAckDone);
    // At most last + 1 had arrived before the restart, so reaching last + 3 takes at least two new
    // frames.
    ASSERT_GE(waitFor(last + 3, 5), last + 3);
    ASSERT_EQ(HAL(QHalCameraCtrlSetPortPowerState)(devices_[0], 0, 1), 0);
    // The same allowance of one frame on its way as after the stop above.
    const int powered = HAL(QHalDmaTestBuffer)(devices_[0], 0, memory_[0]);
    EXPECT_EQ(waitFor(powered + 2, 1), QHAL_ERR_TIMEOUT);
}

// Frames come at the camera's rate: a paced frame is stamped with the time
// the camera completed it, so the stamps lie one period apart exactly.
TEST_F(CameraFrames, FramesComeAtTheCamerasRateOrOnTriggers)
{
    makeBuffers(0, 8);
    startCamera(64, 8, kMono8, 200);
    ASSERT_EQ(HAL(QHalDmaStart)(devices_[0], 0, memory_[0], 6, QHAL_DMA_MODE_BLOCKING), 0);
    ASSERT_GE(waitFor(6, 5), 6);
    for (int index = 1; index < 6; ++index) {
        // A difference of 1 between neighbours means that no frame of the camera was skipped.
        const uint32_t tags = HAL(QHalGetDmaTag)(devices_[0], memory_[0], index) -
                              HAL(QHalGetDmaTag)(devices_[0], memory_[0], index - 1);
        const uint64_t span = HAL(QHalGetDmaTimeStampLong)(devices_[0], memory_[0], index) -
                              HAL(QHalGetDmaTimeStampLong)(devices_[0], memory_[0], index - 1);
        EXPECT_EQ(tags, 1u);
        // At 200 Hz a period is 1/200 s, or 5000000 ns.
        EXPECT_EQ(span, 5000000u * tags) << index;
    }
    HAL(QHalDmaStop)(devices_[0], 0, memory_[0], 0);
    HAL(QHalUnlockBuffer)(devices_[0], memory_[0], -1);

    // Trigger mode: a frame per trigger the board sends, numbered from 0.
    ASSERT_EQ(writeCamera(0, kTriggerMode, 1), kAckDone);
    // Stopped and started again so that the acquisition begins in trigger mode and the frame
    // numbers begin at 0.
    ASSERT_EQ(writeCamera(0, kStop, 1), kAckDone);
    ASSERT_EQ(writeCamera(0, kStart, 1), kAckDone);
    ASSERT_EQ(HAL(QHalDmaStart)(devices_[0], 0, memory_[0], 0, QHAL_DMA_MODE_BLOCKING), 0);
    EXPECT_EQ(waitFor(1, 1), QHAL_ERR_TIMEOUT);
    ASSERT_EQ(quonSimInjectTrigger(0, 0, 2), 0);
    ASSERT_GE(waitFor(2, 5), 2);
    EXPECT_EQ(HAL(QHalGetDmaTag)(devices_[0], memory_[0], 0), 0u);
    EXPECT_EQ(HAL(QHalGetDmaTag)(devices_[0], memory_[0], 1), 1u);
    // Two triggers gave two pictures; this wait shows that no third one follows.
    EXPECT_EQ(waitFor(3, 1), QHAL_ERR_TIMEOUT);
}

// A port without a camera carries the plain pattern as before.
TEST_F(CameraFrames, APortWithoutACameraCarriesThePlainPattern)
{
    makeBuffers(1, 2);
    ASSERT_EQ(HAL(QHalDmaStart)(devices_[1], 0, memory_[1], 2, QHAL_DMA_MODE_BLOCKING), 0);
    ASSERT_GE(waitFor(2, 5, 1), 2);
    const size_t bytes = quon::sim::frameBytes(channel_);
    // With no camera to narrow it, the stored frame has the full size of the channel's settings.
    // Index 1 holds the second picture.
    ASSERT_EQ(HAL(QHalGetDmaLength)(devices_[1], memory_[1], 1), bytes);
    std::vector<uint8_t> want(bytes);
    quon::sim::renderPattern(channel_, HAL(QHalGetDmaTag)(devices_[1], memory_[1], 1), 0, want.data(), bytes);
    EXPECT_EQ(std::memcmp(buffers_[1][1].get(), want.data(), bytes), 0);
}

}  // namespace
