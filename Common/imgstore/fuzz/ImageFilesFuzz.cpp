// Every reader of the image-file library on arbitrary file contents: raw,
// BMP, TIFF (through the image engine too), sequence and AVI files.
#include "FuzzSupport.h"
#include "imgstore.h"

#include <filesystem>
#include <vector>

namespace {

// A caller allocates the frame size that a header announces; beyond this the
// harness only opens and closes (the readers never allocate frames themselves).
constexpr uint64_t kMaxFrameBytes = 64u << 20;

void readRaw(const std::string& path)
{
    void* data = nullptr;
    int w, h, b;
    if (IoReadRaw(path.c_str(), &data, &w, &h, &b) == 0) {
        QUON_FUZZ_CHECK(data && w > 0 && h > 0 && b > 0, "raw geometry");
        IoFreeRaw(data);
    }
}

void readBmp(const std::string& path)
{
    unsigned char* data = nullptr;
    int w, h, b;
    if (BmpRef bmp = IoReadBmp(path.c_str(), &data, &w, &h, &b)) {
        QUON_FUZZ_CHECK(w > 0 && h != 0 && (b == 1 || b == 8 || b == 24), "BMP geometry");
        // Every pixel byte is readable (the sanitizer checks the extent).
        volatile unsigned sum = 0;
        const size_t bytes = size_t(w) * size_t(h < 0 ? -h : h) * size_t(b) / 8;
        for (size_t i = 0; i < bytes; ++i)
            sum = sum + data[i];
        IoCloseBmp(bmp);
    }
}

void readTiff(const std::string& path)
{
    void* data = nullptr;
    int w, h, b, s;
    if (IoReadTiffEx(path.c_str(), &data, &w, &h, &b, &s, 0))
        IoFreeTiff(data);
    if (AIoImageRef image = AIoOpenImage(path.c_str(), 8, 1, 1))
        AIoFreeImage(image);
}

void readSequence(const std::string& path)
{
    SeqRef seq = nullptr;
    int w, h, b;
    if (IoOpenSeq(&seq, path.c_str(), &w, &h, &b) != 0)
        return;
    QUON_FUZZ_CHECK(w > 0 && h > 0 && b > 0 && b <= 64, "sequence geometry");
    const uint64_t bytes = (uint64_t(w) * uint64_t(b) + 7) / 8 * uint64_t(h);
    // The records the header counts lie inside the file.
    int images = -1, lost;
    QUON_FUZZ_CHECK(IoGetSeqInfo(seq, &images, &lost) == 0 && images >= 0, "sequence count");
    QUON_FUZZ_CHECK(40 + uint64_t(images) * (bytes + 16) <= std::filesystem::file_size(path), "sequence records");
    if (bytes > kMaxFrameBytes) {
        IoCloseSeq(seq);
        return;
    }
    std::vector<uint8_t> frame(bytes);
    int picNr;
    for (int i = 0; i < 4; ++i) {
        const int got = IoReadNextSeqPicture(seq, &picNr, frame.data());
        if (got < 0)
            break;
        QUON_FUZZ_CHECK(uint64_t(got) == bytes, "whole pictures only");
    }
    IoReadSeqPicture(seq, 1, frame.data());
    // A position before the first record is refused and leaves the buffer alone.
    if (!frame.empty()) {
        frame[0] = 0x5A;
        QUON_FUZZ_CHECK(IoReadSeqPicture(seq, -1, frame.data()) == -1 && frame[0] == 0x5A, "negative position");
    }
    IoCloseSeq(seq);
}

void readAvi(const std::string& path)
{
    AviRef avi = nullptr;
    int w, h, b;
    if (IoOpenAVI(&avi, path.c_str(), &w, &h, &b) != 0)
        return;
    QUON_FUZZ_CHECK(w > 0 && h > 0 && (b == 8 || b == 24), "AVI geometry");
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * uint64_t(b / 8);
    if (bytes > kMaxFrameBytes) {
        IoCloseAVI(avi);
        return;
    }
    std::vector<uint8_t> frame(bytes);
    for (int i = 0; i < 4; ++i)
        IoReadAVIPicture(avi, i, frame.data());
    IoCloseAVI(avi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* suffixes[] = {".raw", ".bmp", ".tif", ".seq", ".avi"};
    const unsigned kind = data[0] % 5;
    quon::fuzz::ScratchFile file(suffixes[kind]);
    file.write(data + 1, size - 1);
    switch (kind) {
    case 0: readRaw(file.path()); break;
    case 1: readBmp(file.path()); break;
    case 2: readTiff(file.path()); break;
    case 3: readSequence(file.path()); break;
    default: readAvi(file.path()); break;
    }
    return 0;
}
