// Seeds of the image-file harness: small files of each kind written by the
// library's own writers, in the depths each format takes.
#include "FuzzSupport.h"
#include "ImageFormat.h"
#include "imgstore.h"

using namespace quon::fuzz;

namespace {

// Byte i is (i * 37 + 11) modulo 256, so the run starts 11, 48, 85. As 37 is odd, 256 neighbouring
// bytes all differ, and a frame taken one byte further on has different content.
std::vector<unsigned char> gradient(size_t bytes)
{
    std::vector<unsigned char> pixels(bytes);
    for (size_t i = 0; i < bytes; ++i)
        pixels[i] = static_cast<unsigned char>(i * 37 + 11);
    return pixels;
}

}  // namespace

std::vector<std::string> quonFuzzSeeds()
{
    std::vector<std::string> seeds;
    ScratchFile file(imageSuffix);
    const char* path = file.path().c_str();
    // The writer or close call is the argument, so it has finished before the file is read here.
    // The file is removed after a failure too, so the next seed does not start on a leftover.
    auto keep = [&](int result) {
        if (result == 0)
            seeds.push_back(file.read());
        file.remove();
    };
    // A 5 x 3 picture at 24 bits takes 45 bytes when packed, so 4096 leave ample room, also for
    // the starts shifted by n.
    const auto pixels = gradient(4096);
    (void)keep;
    (void)pixels;
    (void)path;
#if defined(QUON_FUZZ_FORMAT_RAW)
    for (int bits : {8, 16, 24})
        keep(IoWriteRaw(path, pixels.data(), 5, 3, bits));
#elif defined(QUON_FUZZ_FORMAT_BMP)
    for (int bits : {1, 8, 24})
        keep(IoWriteBmp(path, pixels.data(), 5, 3, bits));
#elif defined(QUON_FUZZ_FORMAT_TIFF)
    keep(IoWriteTiff(path, pixels.data(), 5, 3, 8, 1));
    keep(IoWriteTiff(path, pixels.data(), 5, 3, 16, 1));
    keep(IoWriteTiff(path, pixels.data(), 4, 2, 8, 3));
    keep(IoWriteTiffCompression(path, pixels.data(), 6, 4, 8, 1, 5));
#elif defined(QUON_FUZZ_FORMAT_SEQ)
    for (int bits : {8, 24}) {
        SeqRef seq = nullptr;
        if (IoCreateSeq(&seq, path, 4, 3, bits, 1) == 0) {
            for (int n = 0; n < 3; ++n)
                IoWriteSeqPicture(seq, n, pixels.data() + n);
            keep(IoCloseSeq(seq));
        }
    }
#elif defined(QUON_FUZZ_FORMAT_AVI)
    AviRef avi = nullptr;
    if (IoCreateAVIGray(&avi, path, 4, 2, 25.0) == 0) {
        for (int n = 0; n < 2; ++n)
            IoWriteAVIPicture(avi, n, pixels.data() + n);
        keep(IoCloseAVI(avi));
    }
    if (IoCreateAVIColor(&avi, path, 3, 2, 10.0) == 0) {
        IoWriteAVIPicture(avi, 0, pixels.data());
        keep(IoCloseAVI(avi));
    }
#endif
    return seeds;
}
