// Seeds: one small valid file of each kind, written by the library itself,
// behind the byte that chooses its reader.
#include "FuzzSupport.h"
#include "imgstore.h"

#include <fstream>
#include <iterator>

std::vector<std::string> quonFuzzSeeds()
{
    std::vector<std::string> seeds;
    // The 32 values not listed are zero. The 4 x 4 picture with 3 samples of 8 bits uses all 48
    // bytes, so a larger one needs a longer array.
    const uint8_t pixels[48] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Puts the kind byte before the file's content; the harness takes it modulo 5 to pick the
    // reader. It reads from disk, so sequence and AVI files must be closed first.
    const auto add = [&](char kind, const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        seeds.push_back(kind + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        std::remove(path.c_str());
    };
    quon::fuzz::ScratchFile raw(".raw"), bmp(".bmp"), bmp1(".bmp"), tif(".tif"), rgb(".tif"), seq(".seq"), avi(".avi");
    IoWriteRaw(raw.path().c_str(), pixels, 4, 3, 8);
    add(0, raw.path());
    IoWriteBmp(bmp.path().c_str(), pixels, 5, 3, 8);
    add(1, bmp.path());
    IoWriteBmp(bmp1.path().c_str(), pixels, 32, 2, 1);
    add(1, bmp1.path());
    IoWriteTiff(tif.path().c_str(), pixels, 16, 2, 1, 1);
    add(2, tif.path());
    IoWriteTiffCompression(rgb.path().c_str(), pixels, 4, 4, 8, 3, 5);
    add(2, rgb.path());
    SeqRef s = nullptr;
    if (IoCreateSeq(&s, seq.path().c_str(), 4, 2, 8, 1) == 0) {
        IoWriteSeqPicture(s, 5, pixels);
        IoWriteSeqPicture(s, 6, pixels + 8);
        IoCloseSeq(s);
        add(3, seq.path());
    }
    AviRef a = nullptr;
    // Three grey pixels make a row that is stored with one padding byte; each frame takes 6 bytes
    // of the array.
    if (IoCreateAVIGray(&a, avi.path().c_str(), 3, 2, 25.0) == 0) {
        IoWriteAVIPicture(a, 0, pixels);
        IoWriteAVIPicture(a, 1, pixels + 6);
        IoCloseAVI(a);
        add(4, avi.path());
    }
    return seeds;
}
