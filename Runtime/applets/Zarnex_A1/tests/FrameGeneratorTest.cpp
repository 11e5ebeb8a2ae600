// Frames of the simulated board through Zarnex_A1: with the camera simulator
// as source every byte follows the applet's settings (region, pixel format,
// output format, alignment and shift, pattern), predicted here from those
// settings alone; the frame intervals follow the simulator's rate in each
// clock mode; the camera port delivers the plain ramp as before.
#include "AppletGrabber.h"

#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using zarnex::testing::AppletGrabber;

constexpr int32_t ZU_WIDTH = 100, ZU_HEIGHT = 200, ZU_XOFFSET = 300, ZU_YOFFSET = 400, ZU_PIXELFORMAT = 200368,
                  ZU_FORMAT = 700, ZU_BITALIGNMENT = 4010, ZU_CUSTOM_BIT_SHIFT_RIGHT = 200396;
constexpr int32_t SIM_ENABLE = 30099, SIM_WIDTH = 30102, SIM_LINE_GAP = 30105, SIM_HEIGHT = 200322,
                  SIM_FRAME_GAP = 200325, SIM_PATTERN = 200326, SIM_PATTERN_OFFSET = 200356, SIM_ROLL = 200327,
                  SIM_SELECT_MODE = 200328, SIM_PIXEL_FREQUENCY = 30106, SIM_LINERATE = 200329,
                  SIM_FRAMERATE = 200352;
constexpr int32_t Mono8 = 257, Mono10 = 258, Mono12 = 259, RGB8 = 1025;
constexpr int32_t ZU_GRAY = 3, ZU_GRAY10 = 21, ZU_GRAY12 = 22, ZU_GRAY16 = 1;
constexpr int32_t RIGHT = 0, LEFT = 1, CUSTOM = 2;
constexpr int32_t HORIZONTAL = 1, VERTICAL = 2, DIAGONAL = 3;

using Settings = std::vector<std::pair<int32_t, int32_t>>;

int32_t valueOf(const Settings& s, int32_t id, int32_t fallback)
{
    for (const auto& [i, v] : s)
        if (i == id)
            fallback = v;
    return fallback;
}

// What the settings make of sample x of line y of generator frame k: the
// camera value (a ramp of the camera's bits), carried at the top of the
// 16-bit output path with 14 significant bits, shifted right as the
// alignment says and cut to the output format's bits.
struct Prediction {
    uint32_t cameraBits, components, outputBits, shift;
    uint32_t width, height, xOffset, yOffset;  // in samples and lines
    int32_t pattern, offset;
    bool roll;

    explicit Prediction(const Settings& s)
    {
        const int32_t pixelFormat = valueOf(s, ZU_PIXELFORMAT, Mono8);
        cameraBits = 6 + 2 * static_cast<uint32_t>(pixelFormat & 0xF);
        components = (pixelFormat >> 8) == 4 ? 3 : 1;
        const int32_t format = valueOf(s, ZU_FORMAT, ZU_GRAY);
        outputBits = format == ZU_GRAY ? 8 : format == ZU_GRAY10 ? 10 : format == ZU_GRAY12 ? 12 : 16;
        const int32_t alignment = valueOf(s, ZU_BITALIGNMENT, LEFT);
        shift = alignment == LEFT    ? 16 - outputBits
                : alignment == RIGHT ? 16 - std::min(outputBits, 14u)
                                     : 16 - outputBits + static_cast<uint32_t>(valueOf(s, ZU_CUSTOM_BIT_SHIFT_RIGHT, 0));
        width = static_cast<uint32_t>(valueOf(s, ZU_WIDTH, 1024)) * components;
        height = static_cast<uint32_t>(valueOf(s, ZU_HEIGHT, 1024));
        xOffset = static_cast<uint32_t>(valueOf(s, ZU_XOFFSET, 0)) * components;
        yOffset = static_cast<uint32_t>(valueOf(s, ZU_YOFFSET, 0));
        pattern = valueOf(s, SIM_PATTERN, DIAGONAL);
        offset = valueOf(s, SIM_PATTERN_OFFSET, 0);
        roll = valueOf(s, SIM_ROLL, 1) == 1;
    }
    uint32_t bytesPerSample() const { return outputBits > 8 ? 2 : 1; }
    size_t frameBytes() const { return size_t{width} * height * bytesPerSample(); }
    uint32_t sample(uint32_t x, uint32_t y, uint64_t k) const
    {
        uint64_t v = static_cast<uint64_t>(offset);
        if (pattern == HORIZONTAL || pattern == DIAGONAL)
            v += xOffset + x;
        if (pattern == VERTICAL || pattern == DIAGONAL)
            v += yOffset + y;
        if (roll)
            v += k;
        v %= uint64_t{1} << cameraBits;
        const uint32_t path = static_cast<uint32_t>(v << (16 - cameraBits)) & 0xFFFC;
        return (path >> shift) & ((1u << outputBits) - 1);
    }
    // The first difference from the prediction, or "".
    std::string check(const uint8_t* frame, uint64_t k) const
    {
        const uint32_t bps = bytesPerSample();
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t want = sample(x, y, k);
                const uint8_t* at = frame + (size_t{y} * width + x) * bps;
                const uint32_t got = bps == 1 ? at[0] : at[0] | (at[1] << 8);
                if (got != want)
                    return "x " + std::to_string(x) + " y " + std::to_string(y) + ": " + std::to_string(got) +
                           " instead of " + std::to_string(want);
            }
        return "";
    }
};

struct Picture {
    const uint8_t* data;
    uint32_t tag;
    size_t length;
    uint64_t timestamp;
};

// Acquires `frames` pictures into as many buffers (none is overwritten) and
// hands each to `look` before the memory goes.
template <typename Look>
void acquire(AppletGrabber& g, size_t frameBytes, int32_t frames, Look look)
{
    dma_mem* memory = Zu_AllocMemEx(g.get(), frameBytes * frames, frames);
    ASSERT_NE(memory, nullptr) << Zu_getLastErrorNumber(g.get());
    ASSERT_EQ(Zu_AcquireEx(g.get(), 0, frames, ZU_ACQ_STANDARD, memory), 0) << Zu_getLastErrorDescription(g.get());
    const int32_t last = Zu_getLastPicNumberBlockingEx(g.get(), frames, 0, 10, memory);
    EXPECT_EQ(last, frames);
    std::vector<Picture> pictures;
    for (int32_t picture = 1; picture <= std::min(last, frames); ++picture) {
        Picture p{static_cast<const uint8_t*>(Zu_getImagePtrEx(g.get(), picture, 0, memory)), 0, 0, 0};
        size_t length = 0;
        EXPECT_EQ(Zu_getParameterEx(g.get(), ZU_IMAGE_TAG, &p.tag, 0, memory, picture), 0);
        EXPECT_EQ(Zu_getParameterEx(g.get(), ZU_TRANSFER_LEN, &length, 0, memory, picture), 0);
        EXPECT_EQ(Zu_getParameterEx(g.get(), ZU_TIMESTAMP_LONG, &p.timestamp, 0, memory, picture), 0);
        p.length = length;
        pictures.push_back(p);
    }
    look(pictures);
    Zu_stopAcquireEx(g.get(), 0, memory, 0);
    Zu_FreeMemEx(g.get(), memory);
}

class FrameGenerator : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
};

TEST_F(FrameGenerator, SimulatorFramesFollowTheSettings)
{
    struct Row {
        const char* what;
        Settings settings;
        int64_t shiftValue;  // the design's output shift the settings give
    };
    const Row rows[] = {
        {"defaults: diagonal, rolling, 8 bits", {}, 8},
        {"12 bits into 16, left, horizontal, cropped",
         {{ZU_PIXELFORMAT, Mono12}, {ZU_FORMAT, ZU_GRAY16}, {ZU_WIDTH, 256}, {ZU_HEIGHT, 40}, {ZU_XOFFSET, 16},
          {ZU_YOFFSET, 5}, {SIM_PATTERN, HORIZONTAL}, {SIM_ROLL, 0}, {SIM_PATTERN_OFFSET, 7}},
         0},
        {"12 bits into 16, right aligned",
         {{ZU_PIXELFORMAT, Mono12}, {ZU_FORMAT, ZU_GRAY16}, {ZU_BITALIGNMENT, RIGHT}, {ZU_WIDTH, 128}, {ZU_HEIGHT, 16}},
         2},
        {"10 bits, custom shift of 3",
         {{ZU_PIXELFORMAT, Mono10}, {ZU_FORMAT, ZU_GRAY10}, {ZU_BITALIGNMENT, CUSTOM}, {ZU_CUSTOM_BIT_SHIFT_RIGHT, 3},
          {ZU_WIDTH, 64}, {ZU_HEIGHT, 32}, {ZU_YOFFSET, 1000}},
         9},
        {"12 bits into 8, vertical",
         {{ZU_PIXELFORMAT, Mono12}, {ZU_FORMAT, ZU_GRAY}, {ZU_WIDTH, 40}, {ZU_HEIGHT, 300}, {SIM_PATTERN, VERTICAL},
          {SIM_PATTERN_OFFSET, 255}},
         8},
        {"8 bits into 12, right aligned", {{ZU_FORMAT, ZU_GRAY12}, {ZU_BITALIGNMENT, RIGHT}, {ZU_WIDTH, 512}, {ZU_HEIGHT, 8}}, 4},
        {"RGB: components count in the region", {{ZU_PIXELFORMAT, RGB8}, {ZU_WIDTH, 64}, {ZU_HEIGHT, 10}, {ZU_XOFFSET, 8}}, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AppletGrabber g;
        ASSERT_NE(g.get(), nullptr);
        ASSERT_EQ(g.set(SIM_ENABLE, 1), 0);
        ASSERT_EQ(g.setDouble(SIM_FRAMERATE, 1000.0), 0);  // quick frames, in the default frame-rate mode
        for (const auto& [id, value] : row.settings)
            ASSERT_EQ(g.set(id, value), 0) << id << " = " << value;
        EXPECT_EQ(g.design("OutputFormat_DynamicShift_Shift_Value"), row.shiftValue);
        const Prediction p(row.settings);
        acquire(g, p.frameBytes(), 3, [&](const std::vector<Picture>& pictures) {
            ASSERT_EQ(pictures.size(), 3u);
            for (const Picture& picture : pictures) {
                ASSERT_NE(picture.data, nullptr);
                EXPECT_EQ(picture.length, p.frameBytes());
                EXPECT_EQ(p.check(picture.data, picture.tag), "") << "frame " << picture.tag;
            }
        });
    }
}

// The camera port delivers what the board's generator always delivered: the
// moving ramp over the region's size at the camera's bits.
TEST_F(FrameGenerator, CameraPortDeliversThePlainRamp)
{
    AppletGrabber g;
    ASSERT_EQ(g.read(SIM_ENABLE), 0);
    ASSERT_EQ(g.set(ZU_WIDTH, 64), 0);
    ASSERT_EQ(g.set(ZU_HEIGHT, 16), 0);
    ASSERT_EQ(g.set(ZU_XOFFSET, 8), 0);
    acquire(g, 64 * 16, 2, [&](const std::vector<Picture>& pictures) {
        ASSERT_EQ(pictures.size(), 2u);
        for (const Picture& picture : pictures) {
            EXPECT_EQ(picture.length, 64u * 16);
            for (size_t i = 0; i < 64 * 16; ++i)
                ASSERT_EQ(picture.data[i], static_cast<uint8_t>(i + picture.tag)) << i;
        }
    });
}

// Measured with the frames' time stamps: the median interval of 60 frames
// within 5 % of the period the simulator's settings give (a late frame on a
// loaded machine shifts one interval, not the median).
TEST_F(FrameGenerator, FrameIntervalsFollowTheSimulatorsRate)
{
    struct Row {
        const char* what;
        Settings settings;
        std::pair<int32_t, double> rate;  // a rate set last, 0: none
        double periodSeconds;
    };
    const Row rows[] = {
        {"pixel frequency: 10 MHz over 256 + 8 pixels and 64 + 2 lines",
         {{SIM_SELECT_MODE, 0}, {SIM_WIDTH, 256}, {SIM_LINE_GAP, 8}, {SIM_HEIGHT, 64}, {SIM_FRAME_GAP, 2}},
         {SIM_PIXEL_FREQUENCY, 10.0}, (256 + 8) * (64 + 2) / 10e6},
        {"line rate: 100 kHz over 200 + 50 lines",
         // The frame gap is set in the pixel-frequency mode and kept by the line-rate mode.
         {{SIM_SELECT_MODE, 0}, {SIM_HEIGHT, 200}, {SIM_FRAME_GAP, 50}, {SIM_SELECT_MODE, 1}},
         {SIM_LINERATE, 100000.0}, 250 / 100000.0},
        {"frame rate: 400 Hz", {{SIM_SELECT_MODE, 2}, {SIM_HEIGHT, 100}}, {SIM_FRAMERATE, 400.0}, 1 / 400.0},
    };
    constexpr int32_t frames = 61;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AppletGrabber g;
        ASSERT_EQ(g.set(SIM_ENABLE, 1), 0);
        ASSERT_EQ(g.set(ZU_WIDTH, 64), 0);
        ASSERT_EQ(g.set(ZU_HEIGHT, 8), 0);
        for (const auto& [id, value] : row.settings)
            ASSERT_EQ(g.set(id, value), 0) << id << " = " << value;
        ASSERT_EQ(g.setDouble(row.rate.first, row.rate.second), 0);
        EXPECT_NEAR(1.0 / g.readDouble(SIM_FRAMERATE), row.periodSeconds, row.periodSeconds * 0.01);
        uint64_t frequency = 0;
        ASSERT_EQ(Zu_getParameterEx(g.get(), ZU_TIMESTAMP_LONG_FREQUENCY, &frequency, 0, nullptr, 0), 0);
        ASSERT_GT(frequency, 0u);
        acquire(g, 64 * 8, frames, [&](const std::vector<Picture>& pictures) {
            ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
            std::vector<double> intervals;
            for (size_t i = 1; i < pictures.size(); ++i) {
                ASSERT_EQ(pictures[i].tag, pictures[i - 1].tag + 1) << "no frame lost";
                intervals.push_back(static_cast<double>(pictures[i].timestamp - pictures[i - 1].timestamp) / frequency);
            }
            std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
            const double median = intervals[intervals.size() / 2];
            EXPECT_NEAR(median, row.periodSeconds, row.periodSeconds * 0.05);
        });
    }
}

}  // namespace
