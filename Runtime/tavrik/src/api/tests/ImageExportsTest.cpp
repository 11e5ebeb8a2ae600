// Frame numbers, image access and buffer status on the simulated board: a
// grabber opened on a simulated design, DMA channel 0 with small frames of
// the moving-ramp pattern (byte i of generator frame k is (i + k) mod 256),
// so that every byte of a picture tells which frame the board wrote there.
#include "CapturedRecords.h"
#include "OpenGrabber.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kDma = 0;
constexpr int kBuffers = 4;
constexpr int kWidth = 256;  // one frame: 256 x 16 bytes of 8-bit gray
constexpr int kHeight = 16;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight;
constexpr int kStandard = ZU_ACQ_STANDARD;
constexpr int kBlocking = ZU_ACQ_BLOCKING;  // filled buffers stay locked until unlocked
constexpr int kWaitSeconds = 5;

// The generator frame whose pattern a picture holds (-1: not a pattern frame).
int generatorFrameOf(const void* image)
{
    const auto* bytes = static_cast<const uint8_t*>(image);
    for (size_t i = 1; i < kFrameBytes; ++i)
        if (bytes[i] != uint8_t(bytes[0] + i))
            return -1;
    return bytes[0];
}

class ImageExports : public ::testing::Test {
protected:
    // One grabber for the whole suite: opening a board is the slow part.
    static void SetUpTestSuite()
    {
        grabber = new quon::testing::OpenGrabber;
        ASSERT_TRUE(*grabber) << grabber->failure();
        fg = grabber->get();
    }
    static void TearDownTestSuite()
    {
        delete grabber;
        grabber = nullptr;
        fg = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(fg, nullptr);
        quon::sim::FrameSettings s;
        s.width = kWidth;
        s.height = kHeight;
        quon::sim::setFrameSettings(0, kDma, s);
        memory = Zu_AllocMemEx(fg, kFrameBytes * kBuffers, kBuffers);
        ASSERT_NE(memory, nullptr) << Zu_getLastErrorNumber(fg);
    }
    void TearDown() override
    {
        Zu_stopAcquireEx(fg, kDma, memory, 0);
        Zu_FreeMemEx(fg, memory);
    }

    void start(int mode, int frames) { ASSERT_EQ(Zu_AcquireEx(fg, kDma, frames, mode, memory), 0); }
    int32_t waitFor(int32_t picture)
    {
        return Zu_getLastPicNumberBlockingEx(fg, picture, kDma, kWaitSeconds, memory);
    }
    const uint8_t* image(int32_t picture)
    {
        return static_cast<const uint8_t*>(Zu_getImagePtrEx(fg, picture, kDma, memory));
    }
    // Blocking mode with every buffer filled and still locked: pictures 1 to
    // 4 wait, the board loses frames until one is given back.
    void fillAndStall()
    {
        start(kBlocking, 0);
        ASSERT_GE(waitFor(kBuffers), kBuffers);
        // Lets the board find no free buffer a few times.
        while (Zu_getStatusEx(fg, ZU_STATUS_LOST_FRAMES, 0, kDma, memory) < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static quon::testing::OpenGrabber* grabber;
    static Zu_Struct_s* fg;
    dma_mem* memory = nullptr;
};

quon::testing::OpenGrabber* ImageExports::grabber = nullptr;
Zu_Struct_s* ImageExports::fg = nullptr;

// ---- Without a grabber ------------------------------------------------------

TEST(ImageExportsWithoutGrabber, EveryExportRefusesANullHandle)
{
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"Zu_getLastPicNumberEx", [] { return Zu_getLastPicNumberEx(nullptr, 0, nullptr); }},
        {"Zu_getLastPicNumber", [] { return Zu_getLastPicNumber(nullptr, 0); }},
        {"Zu_getLastPicNumberBlockingEx", [] { return Zu_getLastPicNumberBlockingEx(nullptr, 1, 0, 1, nullptr); }},
        {"Zu_getImageEx", [] { return Zu_getImageEx(nullptr, ZU_IMAGE_LAST_SEEN, 1, 0, 0, nullptr); }},
        {"Zu_getStatusEx", [] { return Zu_getStatusEx(nullptr, ZU_STATUS_LAST_PICTURE, 0, 0, nullptr); }},
        {"Zu_setStatusEx", [] { return Zu_setStatusEx(nullptr, ZU_STATUS_UNLOCK, 1, 0, nullptr); }},
        {"Zu_sendImageEx", [] { return Zu_sendImageEx(nullptr, 1, 1, 0, 0, nullptr); }},
        {"Zu_registerApcHandler", [] { return Zu_registerApcHandler(nullptr, 0, nullptr, 0); }},
        {"Zu_getImagePtrEx", [] { return Zu_getImagePtrEx(nullptr, 1, 0, nullptr) ? 0 : getLastErrorNumber(); }},
        {"Zu_getImagePtr", [] { return Zu_getImagePtr(nullptr, 1, 0) ? 0 : getLastErrorNumber(); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), ZU_ERR_NOT_INITIALIZED) << name;
        EXPECT_EQ(getLastErrorNumber(), ZU_ERR_NOT_INITIALIZED) << name;
    }
}

TEST(ImageExportsWithoutGrabber, BitsPerPixelOfEveryFormatCode)
{
    const std::vector<std::pair<int32_t, int32_t>> table = {
        {ZU_GRAY16, 16}, {ZU_COL24, 24}, {ZU_GRAY, 8},     {4, 32},         {ZU_COL30, 30},  {ZU_COL48, 48},
        {ZU_COL36, 36},  {8, 1},         {ZU_COL42, 42},   {10, 16},        {20, 32},        {ZU_GRAY10, 10},
        {ZU_GRAY12, 12}, {ZU_GRAY14, 14}, {30, 8},         {ZU_RGBX32, 32}, {ZU_RGBX40, 40}, {ZU_RGBX48, 48},
        {ZU_RGBX56, 56}, {ZU_RGBX64, 64},
        // Codes outside the table, the applet's Bayer and YUV codes among them.
        {0, -2070},      {11, -2070},    {409, -2070},     {-1, -2070},     {12552, -2070},
    };
    for (const auto& [format, bits] : table)
        EXPECT_EQ(Zu_getBitsPerPixel(format), bits) << format;
}

// ---- Argument checks ------------------------------------------------------------

TEST_F(ImageExports, AMissingMemoryOrABadChannelIsReportedBeforeAnythingRuns)
{
    const std::vector<std::tuple<const char*, std::function<int32_t()>, int32_t>> calls = {
        {"last pic, no memory", [&] { return Zu_getLastPicNumberEx(fg, kDma, nullptr); }, ZU_ERR_NO_BUFFER},
        {"last pic, channel 8", [&] { return Zu_getLastPicNumberEx(fg, 8, memory); }, ZU_ERR_INVALID_PORT},
        {"blocking, no memory", [&] { return Zu_getLastPicNumberBlockingEx(fg, 1, kDma, 60, nullptr); },
         ZU_ERR_NO_BUFFER},
        {"blocking, channel 8", [&] { return Zu_getLastPicNumberBlockingEx(fg, 1, 8, 60, memory); },
         ZU_ERR_INVALID_PORT},
        // A channel that never ran is refused at once, without waiting.
        {"blocking, not started", [&] { return Zu_getLastPicNumberBlockingEx(fg, 1, kDma, 60, memory); },
         ZU_ERR_TRANSFER_NOT_ACTIVE},
        {"image, no memory", [&] { return Zu_getImageEx(fg, ZU_IMAGE_LAST_SEEN, 1, kDma, 0, nullptr); },
         ZU_ERR_NO_BUFFER},
        {"image, channel 8", [&] { return Zu_getImageEx(fg, ZU_IMAGE_LAST_SEEN, 1, 8, 0, memory); },
         ZU_ERR_INVALID_PORT},
        {"image, unknown selector", [&] { return Zu_getImageEx(fg, 999, 1, kDma, 0, memory); },
         ZU_ERR_INVALID_PARAMETER},
        {"status, no memory", [&] { return Zu_getStatusEx(fg, ZU_STATUS_LAST_PICTURE, 0, kDma, nullptr); },
         ZU_ERR_NO_BUFFER},
        {"set status, no memory", [&] { return Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, 1, kDma, nullptr); },
         ZU_ERR_NO_BUFFER},
        {"image pointer, no memory", [&] { return Zu_getImagePtrEx(fg, 1, kDma, nullptr) ? 0 : Zu_getLastErrorNumber(fg); },
         ZU_ERR_NO_BUFFER},
        // The design has no picture sender.
        {"send image", [&] { return Zu_sendImageEx(fg, 1, 1, 0, kDma, memory); }, ZU_ERR_NOT_IMPLEMENTED},
        {"apc, nothing registered", [&] { return Zu_registerApcHandler(fg, kDma, nullptr, 0); },
         ZU_ERR_TRANSFER_NOT_ACTIVE},
    };
    for (const auto& [name, call, code] : calls) {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(call(), code) << name;
        EXPECT_EQ(Zu_getLastErrorNumber(fg), code) << name;
        // Far below the 60 s of the blocking calls' time-outs, whatever the machine's load.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << name;
    }
}

TEST_F(ImageExports, FormsWithoutMemoryUseTheChannelsDefaultMemory)
{
    // No default memory yet: every form without memory reports the missing memory.
    for (int32_t selector : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}) {
        EXPECT_EQ(Zu_getStatus(fg, selector, 1, kDma), ZU_ERR_NO_BUFFER) << selector;
        EXPECT_EQ(Zu_getStatus(fg, selector, 1, 8), ZU_ERR_NO_BUFFER) << selector;
    }
    EXPECT_EQ(Zu_getImagePtr(fg, 1, kDma), nullptr);
    EXPECT_EQ(Zu_getLastPicNumber(fg, kDma), ZU_ERR_NO_BUFFER);

    void* first = Zu_AllocMem(fg, kFrameBytes * kBuffers, kBuffers, kDma);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Zu_getImagePtr(fg, 1, kDma), first);
    EXPECT_EQ(Zu_getImagePtr(fg, 2, kDma), static_cast<uint8_t*>(first) + kFrameBytes);
    EXPECT_EQ(Zu_getStatus(fg, ZU_STATUS_LOST_FRAMES, 0, kDma), 0);
    // Channel 8 has no default memory: the memory check answers first.
    EXPECT_EQ(Zu_getImagePtr(fg, 1, 8), nullptr);
    EXPECT_EQ(Zu_getLastErrorNumber(fg), ZU_ERR_NO_BUFFER);
    EXPECT_EQ(Zu_FreeMem(fg, kDma), 0);
}

// ---- Frames -----------------------------------------------------------------------

TEST_F(ImageExports, BlockingModeWithUnlockDeliversEveryFrameInOrder)
{
    // A triggered camera that is sent one pulse for every buffer given back:
    // the board never finds all buffers locked, however the loop is scheduled.
    constexpr int32_t frames = 300;
    quon::sim::FrameSettings s;
    s.width = kWidth;
    s.height = kHeight;
    s.triggered = true;
    quon::sim::setFrameSettings(0, kDma, s);
    start(kBlocking, frames);
    ASSERT_EQ(quonSimInjectTrigger(0, kDma, kBuffers), 0);
    int32_t newest = 0;
    for (int32_t picture = 1; picture <= frames; ++picture) {
        if (picture > newest) {
            newest = waitFor(picture);
            ASSERT_GE(newest, picture);
        }
        const uint8_t* frame = image(picture);
        ASSERT_NE(frame, nullptr) << picture;
        // Picture p holds buffer (p - 1) mod 4 and generator frame p - 1: no frame was skipped.
        ASSERT_EQ(frame, image(1) + size_t((picture - 1) % kBuffers) * kFrameBytes);
        ASSERT_EQ(generatorFrameOf(frame), (picture - 1) % 256) << picture;
        ASSERT_EQ(Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, picture, kDma, memory), 0);
        ASSERT_EQ(quonSimInjectTrigger(0, kDma, 1), 0);
    }
    EXPECT_EQ(Zu_getStatusEx(fg, ZU_STATUS_LOST_FRAMES, 0, kDma, memory), 0);
    EXPECT_EQ(quonSimOverflowCount(0, kDma), 0u);
    // The channel stopped itself after the requested frames: a further wait is refused at once.
    EXPECT_EQ(waitFor(frames + 1), ZU_ERR_TRANSFER_NOT_ACTIVE);
}

TEST_F(ImageExports, ATooSlowApplicationLosesFramesThatAreCountedNotOverwritten)
{
    fillAndStall();
    // Nothing was overwritten: pictures 1 to 4 still hold generator frames 0 to 3.
    for (int32_t picture = 1; picture <= kBuffers; ++picture)
        EXPECT_EQ(generatorFrameOf(image(picture)), picture - 1);
    const int32_t lostWhileStalled = Zu_getStatusEx(fg, ZU_STATUS_LOST_FRAMES, 0, kDma, memory);
    EXPECT_GE(lostWhileStalled, 2);
    EXPECT_EQ(Zu_getStatusEx(fg, 30, 0, kDma, memory), lostWhileStalled);
    EXPECT_EQ(Zu_getStatusEx(fg, ZU_STATUS_BUSY_BUFFERS, 0, kDma, memory), kBuffers);
    EXPECT_EQ(Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, kDma, memory), kBuffers);

    // Giving every buffer back lets the board go on; the picture numbers go
    // on without a gap while the frames lost in between do not come back.
    ASSERT_EQ(Zu_setStatusEx(fg, ZU_STATUS_UNLOCK_ALL, 0, kDma, memory), 0);
    ASSERT_GE(waitFor(kBuffers + 1), kBuffers + 1);
    const int generator = generatorFrameOf(image(kBuffers + 1));
    EXPECT_GT(generator, kBuffers);
    EXPECT_GE(Zu_getStatusEx(fg, ZU_STATUS_LOST_FRAMES, 0, kDma, memory), lostWhileStalled);
}

// ---- Selectors ---------------------------------------------------------------------

struct SelectorCase {
    const char* name;
    int32_t selector;
    int32_t value;  // picture or buffer
    int32_t timeout;
    int32_t expected;
};

TEST_F(ImageExports, GetImageInBlockingMode)
{
    fillAndStall();
    const SelectorCase cases[] = {
        {"last seen", ZU_IMAGE_LAST_SEEN, 0, 0, kBuffers},
        {"oldest locked from 1", ZU_IMAGE_OLDEST_LOCKED, 1, 0, 1},
        {"oldest locked from 3", ZU_IMAGE_OLDEST_LOCKED, 3, 0, 3},
        {"newest from 1", ZU_IMAGE_NEWEST, 1, 0, kBuffers},
        {"none from 5", ZU_IMAGE_OLDEST_LOCKED, kBuffers + 1, 0, ZU_ERR_TIMEOUT},
        {"picture, blocking mode", ZU_IMAGE_PICTURE, 1, 0, ZU_ERR_INVALID_PARAMETER},
        {"picture, blocking mode, waiting", ZU_IMAGE_PICTURE, 1, 1, ZU_ERR_INVALID_PARAMETER},
        {"next without a time-out", ZU_IMAGE_NEXT, 0, 0, ZU_ERR_INVALID_PARAMETER},
        {"unknown", 201, 1, 0, ZU_ERR_INVALID_PARAMETER},
    };
    for (const SelectorCase& c : cases)
        EXPECT_EQ(Zu_getImageEx(fg, c.selector, c.value, kDma, c.timeout, memory), c.expected) << c.name;

    // Giving picture 1 back makes picture 2 the oldest locked one.
    ASSERT_EQ(Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, 1, kDma, memory), 0);
    EXPECT_EQ(Zu_getImageEx(fg, ZU_IMAGE_OLDEST_LOCKED, 1, kDma, 0, memory), 2);
}

TEST_F(ImageExports, GetImageInStandardMode)
{
    // Eight pictures, then the channel stops by itself.
    start(kStandard, 8);
    ASSERT_EQ(waitFor(8), 8);
    const SelectorCase cases[] = {
        {"last seen", ZU_IMAGE_LAST_SEEN, 0, 0, 8},
        {"newest picture", ZU_IMAGE_PICTURE, 0, 0, 8},
        {"wait for 3", ZU_IMAGE_PICTURE, 3, 1, 8},
        {"wait for picture 0", ZU_IMAGE_PICTURE, 0, 1, ZU_ERR_INVALID_PARAMETER},
        // Standard mode without a time-out names the newest picture's buffer.
        {"buffer of the newest (200)", ZU_IMAGE_OLDEST_LOCKED, 0, 0, 8 % kBuffers},
        {"buffer of the newest (220)", ZU_IMAGE_NEWEST, 0, 0, 8 % kBuffers},
        {"next without a time-out", ZU_IMAGE_NEXT, 0, 0, ZU_ERR_INVALID_PARAMETER},
    };
    for (const SelectorCase& c : cases)
        EXPECT_EQ(Zu_getImageEx(fg, c.selector, c.value, kDma, c.timeout, memory), c.expected) << c.name;
}

TEST_F(ImageExports, GetStatusSelectors)
{
    fillAndStall();
    constexpr int32_t locked = 2;  // state of a filled buffer that waits to be given back
    const SelectorCase cases[] = {
        {"newest picture", ZU_STATUS_NEWEST_PICTURE, 0, 0, kBuffers},
        {"newest picture (50)", 50, 0, 0, kBuffers},
        {"busy buffers", ZU_STATUS_BUSY_BUFFERS, 0, 0, kBuffers},
        {"buffers in transfer", ZU_STATUS_BUFFERS_IN_TRANSFER, 0, 0, 0},
        {"last picture", ZU_STATUS_LAST_PICTURE, 0, 0, kBuffers},
        {"next picture", ZU_STATUS_NEXT_PICTURE, 0, 0, kBuffers + 1},
        {"state of buffer 1", ZU_STATUS_BUFFER_STATE, 1, 0, locked},
        {"state of buffer 0", ZU_STATUS_BUFFER_STATE, 0, 0, ZU_ERR_INVALID_PARAMETER},
        {"applet's status of picture 1", ZU_STATUS_APPLET, 1, 0, locked},
        {"unknown", 11, 0, 0, ZU_ERR_INVALID_PARAMETER},
    };
    for (const SelectorCase& c : cases) {
        EXPECT_EQ(Zu_getStatusEx(fg, c.selector, c.value, kDma, memory), c.expected) << c.name;
        EXPECT_EQ(Zu_getLastErrorNumber(fg), c.expected < 0 ? c.expected : 0) << c.name;
    }
}

TEST_F(ImageExports, SetStatusSelectors)
{
    fillAndStall();
    const SelectorCase cases[] = {
        {"unlock picture 0", ZU_STATUS_UNLOCK, 0, 0, ZU_ERR_INVALID_PARAMETER},
        {"unlock picture -1", ZU_STATUS_UNLOCK, -1, 0, ZU_ERR_INVALID_PARAMETER},
        {"reserved", 0x100, 1, 0, ZU_ERR_NOT_IMPLEMENTED},
        {"unknown", 0x201, 1, 0, ZU_ERR_INVALID_PARAMETER},
        {"unlock picture 2", ZU_STATUS_UNLOCK, 2, 0, 0},
        {"free picture 3", ZU_STATUS_FREE, 3, 0, 0},
    };
    for (const SelectorCase& c : cases) {
        EXPECT_EQ(Zu_setStatusEx(fg, c.selector, c.value, kDma, memory), c.expected) << c.name;
        EXPECT_EQ(Zu_getLastErrorNumber(fg), c.expected) << c.name;
    }
    // Buffers of pictures 1 and 4 stay locked; the others were given back
    // and may already be filled again.
    EXPECT_EQ(Zu_getStatusEx(fg, ZU_STATUS_APPLET, 1, kDma, memory), 2);
    EXPECT_EQ(Zu_getStatusEx(fg, ZU_STATUS_APPLET, 4, kDma, memory), 2);
    EXPECT_GE(Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, kDma, memory), kBuffers);
}

// Freeing picture 0 is buffer -1 to the library: every buffer is given back,
// so the stalled board fills all of them once more.
TEST_F(ImageExports, FreeingPictureZeroFreesEveryBuffer)
{
    fillAndStall();
    ASSERT_EQ(Zu_setStatusEx(fg, ZU_STATUS_FREE, 0, kDma, memory), 0);
    EXPECT_EQ(Zu_getLastErrorNumber(fg), 0);
    EXPECT_GE(waitFor(2 * kBuffers), 2 * kBuffers);
}

// ---- Frame numbers and image addresses --------------------------------------------

TEST_F(ImageExports, TheNewestPictureStopsAChannelAtItsFrameCount)
{
    start(kStandard, 5);
    // The board stops after five frames; the runtime learns it from the query.
    int32_t newest = 0;
    for (int i = 0; i < 5000 && newest < 5; ++i) {
        newest = Zu_getLastPicNumberEx(fg, kDma, memory);
        ASSERT_GE(newest, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(newest, 5);
    EXPECT_EQ(Zu_getStatusEx(fg, ZU_STATUS_LAST_PICTURE, 0, kDma, memory), 5);
    // Pictures that arrived before the stop are still answered; later ones
    // are refused at once.
    EXPECT_EQ(waitFor(3), 5);
    EXPECT_EQ(waitFor(5), 5);
    EXPECT_EQ(waitFor(6), ZU_ERR_TRANSFER_NOT_ACTIVE);
    EXPECT_EQ(Zu_getLastPicNumberBlockingEx(fg, 0, kDma, kWaitSeconds, memory), ZU_ERR_TRANSFER_NOT_ACTIVE);
}

class SlotOverride {
public:
    SlotOverride(Zu_Struct_s* fg, int slot) : fg_(fg), slot_(slot), saved_(fg->entries[slot]) { fg->entries[slot] = nullptr; }
    ~SlotOverride() { fg_->entries[slot_] = saved_; }

private:
    Zu_Struct_s* fg_;
    int slot_;
    void* saved_;
};

TEST_F(ImageExports, ImageAddressesWithAndWithoutTheAppletsEntry)
{
    start(kBlocking, 2);
    ASSERT_EQ(waitFor(2), 2);
    uint8_t* first = static_cast<uint8_t*>(Zu_getImagePtrEx(fg, 1, kDma, memory));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Zu_getLastErrorNumber(fg), 0);
    EXPECT_EQ(generatorFrameOf(first), 0);
    // The design's entry refuses picture 0 with its own code.
    EXPECT_EQ(Zu_getImagePtrEx(fg, 0, kDma, memory), nullptr);
    EXPECT_EQ(Zu_getLastErrorNumber(fg), ZU_ERR_INVALID_PARAMETER);
    {
        // Without the entry the library answers: picture p is buffer p - 1.
        SlotOverride noEntry(fg, 15);
        EXPECT_EQ(Zu_getImagePtrEx(fg, 1, kDma, memory), first);
        EXPECT_EQ(Zu_getImagePtrEx(fg, 2, kDma, memory), first + kFrameBytes);
        for (int32_t picture : {0, -1, INT32_MIN}) {
            EXPECT_EQ(Zu_getImagePtrEx(fg, picture, kDma, memory), nullptr) << picture;
            EXPECT_EQ(Zu_getLastErrorNumber(fg), ZU_ERR_INDEX_RANGE) << picture;
        }
    }
    {
        // There is no fall-back for the newest picture number.
        SlotOverride noEntry(fg, 9);
        EXPECT_EQ(Zu_getLastPicNumberEx(fg, kDma, memory), ZU_ERR_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(Zu_getLastPicNumberEx(fg, kDma, memory), 2);
}


// With the library's logging off, the calls of an acquisition loop take a
// short way without the export frame: they answer as the framed calls do,
// results and last errors alike, failures included.
TEST_F(ImageExports, PerFrameCallsAnswerAlikeWithLoggingOffAndOn)
{
    using Outcome = std::pair<int32_t, int32_t>;  // result, last error
    auto pointer = [](const void* address) { return address ? 1 : 0; };
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"wait, arrived", [&] { return waitFor(kBuffers); }},
        {"wait, stalled board", [&] { return Zu_getLastPicNumberBlockingEx(fg, kBuffers + 1, kDma, 1, memory); }},
        {"wait, channel 8", [&] { return Zu_getLastPicNumberBlockingEx(fg, 1, 8, 1, memory); }},
        {"image 1", [&] { return pointer(image(1)); }},
        {"image 0, refused by the design", [&] { return pointer(image(0)); }},
        {"image, no memory", [&] { return pointer(Zu_getImagePtrEx(fg, 1, kDma, nullptr)); }},
        {"unlock picture 0", [&] { return Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, 0, kDma, memory); }},
        {"unlock the last picture there is", [&] { return Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, INT32_MAX, kDma, memory); }},
        {"unlock picture 1", [&] { return Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, 1, kDma, memory); }},
    };
    auto run = [&](const char* levels) {
        if (levels)
            EXPECT_EQ(LoggingDispatcher_SetLevels(levels), 0);
        else
            LoggingDispatcherTest_ClearLevels();
        fillAndStall();
        std::vector<Outcome> outcomes;
        LoggingDispatcherTest_StartCapture();
        for (const auto& [name, call] : calls) {
            const int32_t result = call();
            outcomes.emplace_back(result, Zu_getLastErrorNumber(fg));
        }
        LoggingDispatcherTest_StopCapture();
        Zu_stopAcquireEx(fg, kDma, memory, 0);
        LoggingDispatcherTest_ClearLevels();
        return outcomes;
    };
    const std::vector<Outcome> quiet = run(nullptr);
    EXPECT_EQ(quon::testing::capturedLibraryFailures().size(), 0u);
    const std::vector<Outcome> framed = run("quon.tavrik.lib=1");
    EXPECT_FALSE(quon::testing::capturedLibraryFailures().empty());
    ASSERT_EQ(quiet.size(), calls.size());
    ASSERT_EQ(framed.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(quiet[i], framed[i]) << calls[i].first;
    }
    EXPECT_EQ(quiet[0], Outcome(kBuffers, 0));
    EXPECT_EQ(quiet[1], Outcome(ZU_ERR_TIMEOUT, ZU_ERR_TIMEOUT));
    EXPECT_EQ(quiet[3], Outcome(1, 0));
    EXPECT_EQ(quiet[8], Outcome(0, 0));
}

}  // namespace
