// The installed grab and the frame size: -x and -y set the applet's frame,
// so the TIFF it stores is a frame the applet made at that size; a size the
// applet refuses ends the run with the applet's code; a design, which has no
// such parameters, must be given its own size, and a frame that does not
// match the buffers is told, not stored.
#include "ExampleRun.h"
#include "TempDir.h"

#include <imgstore.h>
#include <tavrik5.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One frame that the applet Zarnex_A1 on board 0 makes at width x height,
// taken through the runtime in this process.
std::vector<uint8_t> appletFrame(int32_t width, int32_t height)
{
    std::vector<uint8_t> frame;
    if (Zu_InitLibraries(nullptr) != 0)
        return frame;
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
    if (!fg) {
        Zu_FreeLibraries();
        return frame;
    }
    const size_t bytes = size_t(width) * size_t(height);
    const int32_t widthId = Zu_getParameterIdByName(fg, "ZU_WIDTH");
    const int32_t heightId = Zu_getParameterIdByName(fg, "ZU_HEIGHT");
    dma_mem* memory = nullptr;
    if (Zu_setParameterWithType(fg, widthId, &width, 0, ZU_PARAM_TYPE_INT32_T) == 0 &&
        Zu_setParameterWithType(fg, heightId, &height, 0, ZU_PARAM_TYPE_INT32_T) == 0 &&
        (memory = Zu_AllocMemEx(fg, bytes, 1)) && Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, memory) == 0) {
        if (Zu_getLastPicNumberBlockingEx(fg, 1, 0, 5, memory) == 1) {
            const auto* image = static_cast<const uint8_t*>(Zu_getImagePtrEx(fg, 1, 0, memory));
            if (image)
                frame.assign(image, image + bytes);
        }
        Zu_stopAcquireEx(fg, 0, memory, 0);
    }
    if (memory)
        Zu_FreeMemEx(fg, memory);
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return frame;
}

}  // namespace

TEST(GrabSize, StoresAFrameTheAppletMadeAtTheSizeGiven)
{
    quon::testing::TempDir dir;
    const fs::path tall = dir.path() / "tall.tif";
    const auto run = quon::examples::runExample("grab", dir.path() / "rt", dir.path(),
                                                {"-n", "1", "-x", "1000", "-y", "2000", "-o", tall.string()});
    ASSERT_EQ(run.status, 0) << run.errors;

    void* data = nullptr;
    int width = 0, height = 0, bits = 0, samples = 0;
    ASSERT_NE(0, IoReadTiff(tall.c_str(), &data, &width, &height, &bits, &samples));
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 2000);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 1);
    const std::vector<uint8_t> stored(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 1000 * 2000);
    IoFreeTiff(data);

    // Picture 1 of an acquisition is the board's first frame of its run, the
    // same in any process.
    const std::vector<uint8_t> expected = appletFrame(1000, 2000);
    ASSERT_EQ(expected.size(), stored.size());
    // A frame of the applet's default 1024 x 1024 stops after 1 MiB: the
    // frame made at 1000 x 2000 goes on after it.
    EXPECT_NE(std::vector<uint8_t>(expected.begin() + (1 << 20), expected.end()),
              std::vector<uint8_t>(expected.size() - (1 << 20), 0));
    size_t differing = 0;
    for (size_t i = 0; i < stored.size(); ++i)
        differing += stored[i] != expected[i];
    EXPECT_EQ(differing, 0u);
}

TEST(GrabSize, RefusedSizesAndFramesThatDoNotMatchEndTheRunAndSayWhy)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;      // on standard error
        std::string reported;  // the report's first line, of a run that took its frames
    };
    const Case cases[] = {
        {"a width the applet refuses", {"-x", "7"}, 1, "grab: the applet refused ZU_WIDTH 7: -6000 (Value out of range)",
         ""},
        {"a height the applet refuses", {"-y", "100000"}, 1, "grab: the applet refused ZU_HEIGHT 100000: -6000", ""},
        // The applet's size counts its 8-bit pixels; a design's, bytes a line and lines.
        {"an applet's frame", {"-x", "640", "-y", "480"}, 0, "",
         "acquired 2 of 2 frames of 640 x 480 8-bit pixels (307200 bytes) into 2 buffers\n"},
        {"a design's frame smaller than the size", {"-a", "Acq_QuadDmaEvents.hap"}, 1,
         "grab: picture 1 has 307200 bytes, not 1024 bytes x 1024 lines (1048576 bytes)\n"
         "grab: the design makes its frames in a size of its own (it has no ZU_WIDTH and ZU_HEIGHT): give that size "
         "with -x and -y (bytes a line, lines; the README's First run lists those of the simulated boards' designs)\n",
         ""},
        {"a design's frame given its size", {"-a", "Acq_QuadDmaEvents.hap", "-x", "640", "-y", "480"}, 0, "",
         "acquired 2 of 2 frames of 640 bytes x 480 lines (307200 bytes) into 2 buffers\n"},
        {"a design of two-byte samples given its bytes a line",
         {"-b", "2", "-a", "Acq_MarinXGray.hap", "-x", "4096", "-y", "1088"}, 0, "",
         "acquired 2 of 2 frames of 4096 bytes x 1088 lines (4456448 bytes) into 2 buffers\n"},
        {"a design of colour pixels given its bytes a line",
         {"-b", "1", "-a", "Acq_QuadCxpArea.hap", "-x", "3072", "-y", "768"}, 0, "",
         "acquired 2 of 2 frames of 3072 bytes x 768 lines (2359296 bytes) into 2 buffers\n"},
        {"a design's frame larger than the size", {"-b", "1", "-a", "Acq_QuadCxpArea.hap", "-x", "1024", "-y", "768"},
         1, "grab: picture 1 is larger than 1024 bytes x 768 lines (786432 bytes): the board cut it at its buffer's "
            "end\n", ""},
    };
    for (const Case& c : cases) {
        quon::testing::TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-n", "2", "-r", "2", "-o", (dir.path() / "last.tif").string()});
        const auto run = quon::examples::runExample("grab", dir.path() / "rt", dir.path(), args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << c.name << ": " << run.errors;
        EXPECT_EQ(fs::exists(dir.path() / "last.tif"), c.status == 0) << c.name;
        // A run that took no frame has no rates to report: its message stands alone.
        EXPECT_EQ(run.output.find("acquired ") != std::string::npos, c.status == 0) << c.name << ": " << run.output;
        EXPECT_EQ(run.output.rfind(c.reported, 0), 0u) << c.name << ": " << run.output;
    }
}
