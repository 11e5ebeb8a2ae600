// Findings of the image-file fuzz targets, with the behaviour they now have.
#include "TempDir.h"
#include "TiffIo.h"
#include "imgstore.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator reports every request to these hooks (its header
// does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

std::string regressionInput(const char* name)
{
    const char* dir = std::getenv("QUON_FUZZ_REGRESSIONS");
    return std::string(dir ? dir : ".") + "/" + name;
}

// Writes the file of a regression input to dir/fileName: the input's first
// byte chose the reader, the file is the rest.
std::string regressionFile(const quon::testing::TempDir& dir, const char* input, const char* fileName)
{
    const std::string path = dir.str() + "/" + fileName;
    std::ifstream in(regressionInput(input), std::ios::binary);
    in.get();
    std::ofstream(path, std::ios::binary) << in.rdbuf();
    return path;
}

}  // namespace

// A file whose first part described no video stream, followed by bytes that
// are no further part, once opened as a video of 0 x 0 pixels at 0 bits.
TEST(ImageFilesFuzzRegression, AviWithoutVideoStreamDoesNotOpen)
{
    quon::testing::TempDir dir;
    const std::string path = regressionFile(dir, "avi-without-video-stream", "broken.avi");
    AviRef avi = nullptr;
    int width = -1, height = -1, bits = -1;
    EXPECT_NE(IoOpenAVI(&avi, path.c_str(), &width, &height, &bits), 0);
    EXPECT_EQ(avi, nullptr);
    if (avi)
        IoCloseAVI(avi);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
std::atomic<uint64_t> largestAllocation{0};
void noteAllocation(const volatile void*, size_t size)
{
    uint64_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
void noteFree(const volatile void*) {}
#endif

// Runs the read with allocations above `limit` bytes impossible (plain
// builds: the address space is capped for the call) or seen (sanitizer
// builds: the allocator reports every request). Returns the read's result,
// or 1 when a larger allocation was asked for.
int32_t readTiffWithin(const std::string& path, uint64_t limit)
{
    std::string failure;
    TIFF* tif = quon::imgstore::openTiffForReading(path.c_str(), failure);
    if (!tif)
        return 2;
    void* data = nullptr;
    int width = 0, height = 0, bits = 0, samples = 0;
#if defined(__SANITIZE_ADDRESS__)
    largestAllocation = 0;
    __sanitizer_install_malloc_and_free_hooks(&noteAllocation, &noteFree);
    int32_t r = quon::imgstore::ReadTiff(tif, &data, &width, &height, &bits, &samples, 0);
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    if (largestAllocation > limit)
        r = 1;
#else
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit capped = old;
    capped.rlim_cur = std::min<rlim_t>(old.rlim_cur, pages * uint64_t(sysconf(_SC_PAGESIZE)) + limit);
    setrlimit(RLIMIT_AS, &capped);
    const int32_t r = quon::imgstore::ReadTiff(tif, &data, &width, &height, &bits, &samples, 0);
    setrlimit(RLIMIT_AS, &old);
#endif
    if (r == 0)
        IoFreeTiff(data);
    else
        TIFFClose(tif);
    return r;
}

}  // namespace

// 213 bytes announcing one uncompressed strip of 68 x 234881028 pixels
// (6.1 GB): only one row was compared with the file's length, and the whole
// strip was allocated before the read failed.
TEST(ImageFilesFuzzRegression, TiffLargerThanItsFileIsRefusedBeforeAllocation)
{
    quon::testing::TempDir dir;
    const std::string path = regressionFile(dir, "tiff-one-strip-of-six-gigabytes", "huge.tif");
    EXPECT_EQ(readTiffWithin(path, 64u << 20), -10000008);

    // A whole file of the same kind still reads.
    const std::string good = dir.str() + "/good.tif";
    std::vector<uint8_t> pixels(64 * 48 * 3, 7);
    ASSERT_EQ(IoWriteTiff(good.c_str(), pixels.data(), 64, 48, 8, 3), 0);
    EXPECT_EQ(readTiffWithin(good, 64u << 20), 0);
}
