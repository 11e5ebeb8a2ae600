// Image, sequence and AVI files as they come from disk: every reader of the
// library opens an arbitrary file, and every picture it announces is read
// into a buffer of exactly the size its announced dimensions give (AddressSanitizer
// catches a reader that writes more).
#include "FuzzSupport.h"
#include "ImageFormat.h"
#include "imgstore.h"

#include <cstdint>
#include <vector>

using namespace quon::fuzz;

namespace {

// Pictures larger than this are not read (the harness would spend its time
// allocating); the readers' own limits stay in force.
[[maybe_unused]] constexpr int64_t maxPictureBytes = 1 << 20;

int64_t pictureBytes(int width, int height, int bits)
{
    if (width <= 0 || height <= 0 || bits <= 0)
        return -1;
    return IoCalculateBufferSize(width, height, bits);
}

[[maybe_unused]] void readThroughImageEngine(const std::string& path)
{
    if (IoImageRef image = IoOpenImage(path.c_str())) {
        const int64_t bytes = pictureBytes(IoGetWidth(image), IoGetHeight(image), IoGetBitsPerPixel(image));
        QUON_FUZZ_CHECK(bytes >= 0 && IoImageGetData(image), "an open image without pixels");
        IoConvert1BitTo8BitData(image);
        IoImageSwapRedBlue(image);
        IoFreeImage(image);
    }
    if (AIoImageRef image = AIoOpenImage(path.c_str(), 8, 1, 1))
        AIoFreeImage(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile file(imageSuffix);
    file.write(data, size);
    const char* path = file.path().c_str();
    int width = 0, height = 0, bits = 0;

#if defined(QUON_FUZZ_FORMAT_RAW)
    void* pixels = nullptr;
    if (IoReadRaw(path, &pixels, &width, &height, &bits) == 0)
        QUON_FUZZ_CHECK(pixels && pictureBytes(width, height, bits) > 0, "a raw image without pixels");
    IoFreeRaw(pixels);
    readThroughImageEngine(file.path());
#elif defined(QUON_FUZZ_FORMAT_BMP)
    unsigned char* pixels = nullptr;
    if (BmpRef bmp = IoReadBmp(path, &pixels, &width, &height, &bits)) {
        QUON_FUZZ_CHECK(pixels && (bits == 1 || bits == 8 || bits == 24), "a BMP image without pixels");
        IoCloseBmp(bmp);
    }
    readThroughImageEngine(file.path());
#elif defined(QUON_FUZZ_FORMAT_TIFF)
    for (int order : {IO_RGB_BLUE_FIRST, IO_RGB_RED_FIRST}) {
        void* pixels = nullptr;
        int samples = 0;
        if (IoReadTiffEx(path, &pixels, &width, &height, &bits, &samples, order) == 1) {  // 1: read
            QUON_FUZZ_CHECK(pixels, "a TIFF image without pixels");
            IoFreeTiff(pixels);
        }
    }
    readThroughImageEngine(file.path());
#elif defined(QUON_FUZZ_FORMAT_SEQ)
    SeqRef seq = nullptr;
    if (IoOpenSeq(&seq, path, &width, &height, &bits) == 0 && seq) {
        const int64_t bytes = pictureBytes(width, height, bits);
        int count = 0, lost = 0;
        IoGetSeqInfo(seq, &count, &lost);
        if (bytes > 0 && bytes <= maxPictureBytes) {
            std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
            for (int n : {0, 1, count - 1, count, -1})
                IoReadSeqPicture(seq, n, buffer.data());
            int picture = 0;
            for (int i = 0; i < 8 && IoReadNextSeqPicture(seq, &picture, buffer.data()) == 0; ++i) {
            }
        }
        IoCloseSeq(seq);
    }
#elif defined(QUON_FUZZ_FORMAT_AVI)
    AviRef avi = nullptr;
    if (IoOpenAVI(&avi, path, &width, &height, &bits) == 0 && avi) {
        QUON_FUZZ_CHECK(bits == 8 || bits == 24, "an AVI file of an unknown depth");
        const int64_t bytes = pictureBytes(width, height, bits);
        if (bytes > 0 && bytes <= maxPictureBytes) {
            std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
            for (int n : {0, 1, 2, 7, -1})
                IoReadAVIPicture(avi, n, buffer.data());
        }
        IoCloseAVI(avi);
    }
#endif
    return 0;
}
