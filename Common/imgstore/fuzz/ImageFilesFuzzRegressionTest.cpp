// Findings of the image-file fuzz targets, with the behaviour they now have.
#include "TempDir.h"
#include "imgstore.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

std::string regressionInput(const char* name)
{
    const char* dir = std::getenv("QUON_FUZZ_REGRESSIONS");
    return std::string(dir ? dir : ".") + "/" + name;
}

}  // namespace

// A file whose first part described no video stream, followed by bytes that
// are no further part, once opened as a video of 0 x 0 pixels at 0 bits.
TEST(ImageFilesFuzzRegression, AviWithoutVideoStreamDoesNotOpen)
{
    quon::testing::TempDir dir;
    const std::string path = dir.str() + "/broken.avi";
    // The input's first byte chose the AVI reader; the file is the rest.
    std::ifstream in(regressionInput("avi-without-video-stream"), std::ios::binary);
    in.get();
    std::ofstream(path, std::ios::binary) << in.rdbuf();
    AviRef avi = nullptr;
    int width = -1, height = -1, bits = -1;
    EXPECT_NE(IoOpenAVI(&avi, path.c_str(), &width, &height, &bits), 0);
    EXPECT_EQ(avi, nullptr);
    if (avi)
        IoCloseAVI(avi);
}
